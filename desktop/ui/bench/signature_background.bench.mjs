// Background removal of a 4000 x 3000 signature photo in chromium: the
// interface's own function, bundled as it ships, on the decoded pixels of a
// grey sheet with an ink stroke and camera-like noise. A benchmark: it prints
// the figures and bounds nothing.
//   node --test bench/signature_background.bench.mjs
import { build } from "esbuild";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { openBrowser } from "../tests/browser/harness.mjs";

const ROUNDS = 7;
const here = fileURLToPath(new URL(".", import.meta.url));

test("background removal of a 4000 x 3000 photo", async (t) => {
  const bundled = await build({
    entryPoints: [join(here, "../src/signatures/signatureImage.ts")],
    bundle: true, write: false, format: "iife", globalName: "signatureImage", target: "es2022",
  });
  const page = await (await openBrowser(t)).newPage();
  await page.addScriptTag({ content: bundled.outputFiles[0].text });
  const times = await page.evaluate(([width, height, rounds]) => {
    const canvas = new OffscreenCanvas(width, height);
    const c = canvas.getContext("2d");
    c.fillStyle = "#e8e6e1";
    c.fillRect(0, 0, width, height);
    c.strokeStyle = "#151515";
    c.lineWidth = width / 60;
    c.beginPath();
    c.moveTo(width * 0.1, height * 0.7);
    c.bezierCurveTo(width * 0.3, height * 0.1, width * 0.5, height * 0.9, width * 0.9, height * 0.3);
    c.stroke();
    const decoded = c.getImageData(0, 0, width, height);
    let seed = 7;
    for (let at = 0; at < decoded.data.length; at += 4) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const noise = (seed >>> 28) - 8;
      for (let k = 0; k < 3; k++) decoded.data[at + k] += noise;
    }
    const image = { width, height, data: decoded.data };
    const { removeSignatureBackground, DEFAULT_SENSITIVITY } = globalThis.signatureImage;
    const out = [];
    for (let round = 0; round < rounds; round++) {
      const start = performance.now();
      removeSignatureBackground(image, DEFAULT_SENSITIVITY, true);
      out.push(performance.now() - start);
    }
    return out;
  }, [4000, 3000, ROUNDS]);
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`removal of 4000 x 3000: median ${sorted[Math.floor(ROUNDS / 2)].toFixed(0)} ms `
    + `(${times.map((v) => v.toFixed(0)).join(", ")})`);
});

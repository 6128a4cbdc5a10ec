// The print dialog against the real backend, whose lp and lpstat are
// stand-ins on the host's PATH: lpstat names one default queue, lp keeps
// its arguments (NUL-separated) and the file it was given, and fails when
// told to.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, handOver, needsCommands, openApp, openBrowser, startHost, tempDir } from "./harness.mjs";

function standIns(dir) {
  const bin = join(dir, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "lpstat"), `#!/bin/sh
case "$1" in -a) echo "VeloraTest accepting requests since Thu";; -d) echo "system default destination: VeloraTest";; esac
`, { mode: 0o755 });
  writeFileSync(join(bin, "lp"), `#!/bin/sh
for a in "$@"; do printf '%s\\0' "$a"; done > '${dir}/lp.argv'
for a in "$@"; do f="$a"; done
cp "$f" '${dir}/job.pdf'
if [ -e '${dir}/fail' ]; then echo "lp: the queue is stopped" >&2; exit 1; fi
`, { mode: 0o755 });
  return bin;
}

async function workspace(t) {
  const dir = tempDir(t);
  const bin = standIns(dir);
  const saved = process.env.PATH;
  process.env.PATH = `${bin}:${saved}`;
  let host;
  try {
    host = await startHost(t);
  } finally {
    process.env.PATH = saved;
  }
  if (!(await needsCommands(t, host, ["print_pdf", "list_printers", "render_page"]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "doc.pdf"), { pages: 3 }));
  await page.getByTestId("title-file").waitFor();
  return { host, page, problems, dir };
}

const toast = (page, text, type) => page.locator(`[role=status][data-toast-type=${type}]`).filter({ hasText: text });

test("the print dialog sends the chosen pages with their options", async (t) => {
  const w = await workspace(t);
  if (!w) return;
  const { page, host, dir } = w;
  await page.keyboard.press("Control+p");
  const dialog = page.getByRole("dialog", { name: "Print" });
  await dialog.waitFor();
  await dialog.getByTestId("print-preview").waitFor();
  await dialog.locator("option", { hasText: "VeloraTest (Default)" }).waitFor({ state: "attached" });
  assert.equal(await dialog.getByLabel("Printer").locator("option:checked").textContent(), "VeloraTest (Default)");
  assert.equal(await dialog.getByLabel("Page range").inputValue(), "1 - 3");
  assert.equal(await dialog.getByTestId("print-scale").textContent(), "Scale: 100%");
  assert.equal(await dialog.getByTestId("print-paper").textContent(), "8.5 × 11 in");
  await page.screenshot({ path: artifact("print-dialog.png") });

  await dialog.getByLabel("Page range").fill("1, 3");
  assert.equal(await dialog.getByTestId("print-count").textContent(), "2 pages selected");
  assert.equal(await dialog.getByRole("radio", { name: "Pages", exact: true }).isChecked(), true);
  await dialog.getByText("Print in grayscale (black and white)").click();
  await dialog.getByText("Print on both sides of paper").click();
  await dialog.getByRole("radio", { name: "Flip on short edge" }).check();
  await dialog.getByRole("radio", { name: "Landscape" }).check();
  assert.equal(await dialog.getByTestId("print-scale").textContent(), "Scale: 77%");
  await dialog.getByRole("button", { name: "Print", exact: true }).click();
  await toast(page, "Sending 2 pages to VeloraTest…", "success").waitFor();
  await dialog.waitFor({ state: "detached" });

  const call = (await host.log()).calls.find((c) => c.cmd === "print_pdf");
  assert.deepEqual(call.args.options, {
    printer: "VeloraTest", copies: 1, grayscale: true, pageIndices: [0, 2], scaleMode: "fit", customScale: 100,
    duplex: true, flipShortEdge: true, orientation: "landscape",
  });
  const argv = readFileSync(join(dir, "lp.argv"), "latin1").split("\0").slice(0, -1);
  assert.deepEqual(argv.slice(0, -1), ["-d", "VeloraTest", "-n", "1", "-o", "sides=two-sided-short-edge", "-o",
    "ColorModel=Gray", "-o", "fit-to-page", "-o", "landscape"]);
  assert.match(readFileSync(join(dir, "job.pdf"), "latin1"), /\/Count 2\b/);
  assert.deepEqual(w.problems, []);
});

test("a failed job keeps the dialog open and Escape closes only the dialog", async (t) => {
  const w = await workspace(t);
  if (!w) return;
  const { page, dir } = w;
  await page.getByRole("button", { name: "Hand" }).click();
  assert.equal(await page.locator("[data-tool]").getAttribute("data-tool"), "hand");
  writeFileSync(join(dir, "fail"), "");
  await page.keyboard.press("Control+p");
  const dialog = page.getByRole("dialog", { name: "Print" });
  await dialog.locator("option", { hasText: "VeloraTest (Default)" }).waitFor({ state: "attached" });
  await dialog.getByRole("button", { name: "Print", exact: true }).click();
  await toast(page, "Print failed: lp failed: lp: the queue is stopped", "error").waitFor();
  assert.equal(await dialog.count(), 1);

  await dialog.getByLabel("Page range").fill("0");
  assert.equal(await dialog.getByTestId("print-count").textContent(), "0 pages selected");
  assert.equal(await dialog.getByRole("button", { name: "Print", exact: true }).isDisabled(), true);
  await dialog.getByLabel("Copies").fill("150");
  assert.equal(await dialog.getByLabel("Copies").inputValue(), "99");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator("[data-tool]").getAttribute("data-tool"), "hand", "Escape went no further");
});

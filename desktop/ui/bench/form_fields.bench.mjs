// The form-fields dialog on a large form, against the real test host in
// chromium: the time from "Fields" to the dialog listing all 300 fields, and
// from "Save Form Data" until the dialog closes on success, on a 2 MB file
// (the 300 writes in one undo group). A benchmark: it prints the figures
// and bounds nothing.
//   VELORA_TEST_HOST=... VELORA_UI_DIST=... node --test bench/form_fields.bench.mjs
import { statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "../tests/browser/fixtures.mjs";
import { commands, handOver, openApp, openBrowser, startHost, tempDir } from "../tests/browser/harness.mjs";

const FIELDS = 300;
const ROUNDS = 3;

// Ten columns of thirty rows of text fields on page 1, over a noise image
// that makes the file about 2 MB.
function largeForm(path) {
  const form = Array.from({ length: FIELDS }, (_, i) => {
    const [x, y] = [20 + (i % 10) * 58, 40 + Math.floor(i / 10) * 24];
    return { name: `field${i + 1}`, kind: "text", rect: [x, y, x + 54, y + 20] };
  });
  return writePdf(path, { form, image: { dpi: 205, inches: 4 } });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

test(`the fields dialog of ${FIELDS} fields: opening and Save Form Data`, async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  const { page } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const path = largeForm(join(dir, "large-form.pdf"));
  await handOver(host, path);
  await page.getByTestId("title-file").waitFor();
  await page.getByRole("tab", { name: "Forms", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Interactive Form Fields" });
  // Where the time goes: each command's calls and total wait, per round.
  let spent = new Map();
  const started = new Map();
  page.on("request", (r) => r.url().includes("/ipc/invoke") && started.set(r, performance.now()));
  page.on("requestfinished", (r) => {
    if (!started.has(r)) return;
    const cmd = JSON.parse(r.postData() ?? "{}").cmd ?? "?";
    const [n, ms] = spent.get(cmd) ?? [0, 0];
    spent.set(cmd, [n + 1, ms + performance.now() - started.get(r)]);
  });
  const opening = [];
  const saving = [];
  for (let round = 1; round <= ROUNDS; round++) {
    let start = performance.now();
    await page.getByTestId("ribbon").getByRole("button", { name: "Fields", exact: true }).click();
    await dialog.getByLabel(`field${FIELDS}`, { exact: true }).waitFor();
    opening.push(performance.now() - start);
    await dialog.getByLabel("field1", { exact: true }).fill(`round ${round}`);
    await dialog.getByLabel(`field${FIELDS}`, { exact: true }).fill(`last ${round}`);
    start = performance.now();
    spent = new Map();
    await dialog.getByRole("button", { name: "Save Form Data" }).click();
    // Success closes the dialog; the host's log tells it from a failure.
    await dialog.waitFor({ state: "detached", timeout: 300_000 });
    saving.push(performance.now() - start);
    const log = commands(await host.log());
    const writes = log.filter((cmd) => cmd === "set_field_value").length;
    if (writes !== FIELDS * round) throw new Error(`${writes} writes after round ${round}`);
    console.log(`round ${round} save: ${[...spent].sort((a, b) => b[1][1] - a[1][1]).slice(0, 4)
      .map(([cmd, [n, ms]]) => `${cmd} x${n} ${ms.toFixed(0)} ms`).join(", ")}`);
  }
  const bytes = statSync(path).size;
  const ms = (values) => values.map((v) => v.toFixed(0)).join(", ");
  console.log(`file ${(bytes / 1e6).toFixed(2)} MB, ${FIELDS} fields`);
  console.log(`fields dialog open: median ${median(opening).toFixed(0)} ms (${ms(opening)})`);
  console.log(`Save Form Data: median ${median(saving).toFixed(0)} ms (${ms(saving)})`);
});

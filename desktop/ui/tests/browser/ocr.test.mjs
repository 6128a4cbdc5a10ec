// The OCR dialogs against the real backend. The host runs from a folder of
// its own whose vendor/tesseract holds a stand-in program (and a data
// folder), which the backend finds as the bundled tesseract: it answers each
// page with one word and waits while a hold file exists.
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, linkSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { basename, join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

const STAND_IN = `#!/bin/sh
if [ "$1" = "--version" ]; then echo "tesseract 5.3.0 (stand-in)"; exit 0; fi
while [ -e "$(dirname "$0")/hold" ]; do sleep 0.02; done
printf 'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n' > "$2.tsv"
printf '5\\t1\\t1\\t1\\t1\\t1\\t100\\t100\\t400\\t80\\t95\\tHarbour\\n' >> "$2.tsv"
`;

/** A host started from `dir`, beside a stand-in tesseract; `hold` makes it wait. */
async function hostWithTesseract(t, dir) {
  const program = process.env.VELORA_TEST_HOST;
  assert.ok(program && existsSync(program), "VELORA_TEST_HOST must name the test host");
  const copy = join(dir, basename(program));
  try {
    linkSync(program, copy);
  } catch {
    copyFileSync(program, copy);
    chmodSync(copy, 0o755);
  }
  const vendor = join(dir, "vendor", "tesseract");
  mkdirSync(join(vendor, "share", "tessdata"), { recursive: true });
  writeFileSync(join(vendor, "tesseract"), STAND_IN, { mode: 0o755 });
  const saved = process.env.VELORA_TEST_HOST;
  process.env.VELORA_TEST_HOST = copy;
  try {
    const host = await startHost(t);
    const hold = join(vendor, "hold");
    return {
      host, tessdata: join(vendor, "share", "tessdata"),
      hold: () => writeFileSync(hold, ""), release: () => rmSync(hold, { force: true }),
    };
  } finally {
    process.env.VELORA_TEST_HOST = saved;
  }
}

const toast = (page, text, type) => page.locator(`[role=status]${type ? `[data-toast-type=${type}]` : ""}`).filter({ hasText: text });

async function openOcrDialog(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Run OCR");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Optical Character Recognition (OCR)" });
  await dialog.waitFor();
  return dialog;
}

async function workspace(t, pages = 3) {
  const dir = tempDir(t);
  const tess = await hostWithTesseract(t, dir);
  if (!(await needsCommands(t, tess.host, ["ocr_document", "cancel_ocr", "check_ocr_setup", "batch_ocr", "cancel_batch"]))) {
    return null;
  }
  const { page, problems } = await openApp(await openBrowser(t), tess.host);
  await page.getByTestId("welcome").waitFor();
  const doc = writePdf(join(dir, "scan.pdf"), { pages });
  await handOver(tess.host, doc);
  await page.getByTestId("title-file").waitFor();
  return { ...tess, page, problems, dir };
}

test("the OCR dialog shows the set-up, follows a run, stops it and reports the outcome", async (t) => {
  const w = await workspace(t);
  if (!w) return;
  const { page, host } = w;
  let dialog = await openOcrDialog(page);
  const status = dialog.getByTestId("ocr-status");
  await status.waitFor();
  assert.equal(await status.textContent(), "Tesseract ready.tesseract 5.3.0 (stand-in)");
  assert.match(await status.getAttribute("class"), /green/);
  assert.equal(await dialog.getByTestId("ocr-data").textContent(), `Data: ${w.tessdata}`);
  assert.equal(await dialog.getByTestId("ocr-engine").textContent(), "Engine: Tesseract · Change in Settings");
  await page.screenshot({ path: artifact("ocr-dialog.png") });

  // A run held on its first page; the newest payload is what the line shows.
  w.hold();
  await dialog.getByRole("button", { name: "OK" }).click();
  await dialog.getByText("Processing page 1 of 3…").waitFor();
  await host.emit("ocr-progress", { current: 2, total: 3, page_index: 1, status: "processing", message: null });
  await dialog.getByText("Processing page 2 of 3…").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Close" }).count(), 0, "no close button while running");
  assert.equal(await dialog.getByRole("radio").count(), 0);
  await page.keyboard.press("Escape");
  await page.mouse.click(10, 790);
  assert.equal(await dialog.count(), 1, "neither Escape nor a click outside leaves a running dialog");
  await page.screenshot({ path: artifact("ocr-dialog-running.png") });
  await dialog.getByRole("button", { name: "Stop OCR" }).click();
  await waitForLog(host, (log) => commands(log).includes("cancel_ocr"), "cancel_ocr");
  w.release();
  await toast(page, "OCR cancelled", "info").waitFor();
  await dialog.getByRole("button", { name: "OK" }).waitFor();

  await dialog.getByRole("button", { name: "OK" }).click();
  await toast(page, "OCR added 3 searchable text region(s). Use Find (Ctrl+F) to search.", "success").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await page.locator("[data-tool]").getAttribute("data-tool"), "select");

  dialog = await openOcrDialog(page);
  await dialog.getByRole("radio", { name: /Make Searchable and Editable/ }).check();
  await dialog.getByRole("checkbox").uncheck();
  await dialog.getByRole("button", { name: "OK" }).click();
  await toast(page, "OCR added 3 editable text region(s) across 3 page(s). Use the Text tool to edit.", "success").waitFor();
  assert.equal(await page.locator("[data-tool]").getAttribute("data-tool"), "text");
  const runs = (await host.log()).calls.filter((call) => call.cmd === "ocr_document").map((call) => call.args);
  assert.deepEqual(runs.at(-1), { editable: true, enhance: false });
  assert.deepEqual(w.problems, []);
});

test("an unconfigured cloud engine gives the red box and no OK", async (t) => {
  const w = await workspace(t, 1);
  if (!w) return;
  const settings = await w.host.invoke("get_app_settings");
  assert.ok(!("error" in settings), JSON.stringify(settings));
  const saved = await w.host.invoke("save_app_settings", { settings: { ...settings.ok, ocr_engine: "azure" } });
  assert.ok(!("error" in saved), JSON.stringify(saved));
  const dialog = await openOcrDialog(w.page);
  const status = dialog.getByTestId("ocr-status");
  await status.waitFor();
  assert.equal(await status.textContent(), "Enter Azure Document Intelligence endpoint and API key in Settings.");
  assert.match(await status.getAttribute("class"), /red/);
  assert.equal(await dialog.getByRole("button", { name: "OK" }).isDisabled(), true);
  assert.equal(await dialog.getByTestId("ocr-engine").textContent(), "Engine: Azure OCR · Change in Settings");
  await dialog.getByRole("button", { name: "Change in Settings" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.match(await w.page.locator("[data-open-dialogs]").getAttribute("data-open-dialogs"), /settings/);
});

test("the batch dialog runs picked files, stops on request and keeps a failed batch open", async (t) => {
  const w = await workspace(t, 1);
  if (!w) return;
  const { page, host, dir } = w;
  const openBatch = async () => {
    await page.getByRole("tab", { name: "Review" }).click();
    await page.getByRole("button", { name: "Batch OCR" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Batch OCR" });
    await dialog.waitFor();
    return dialog;
  };
  const a = writePdf(join(dir, "a.pdf"), { pages: 1 });
  const b = writePdf(join(dir, "b.pdf"), { pages: 2 });
  let dialog = await openBatch();
  await host.scriptDialogs({ open: [[a, b]] });
  await dialog.getByRole("button", { name: "Select PDFs… (0 selected)" }).click();
  await dialog.getByRole("button", { name: "Select PDFs… (2 selected)" }).waitFor();
  await page.screenshot({ path: artifact("batch-ocr-dialog.png") });
  await dialog.getByRole("button", { name: "Run OCR" }).click();
  await toast(page, "Batch OCR complete: 2 succeeded, 0 failed", "success").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.ok(existsSync(join(dir, "a_ocr.pdf")) && existsSync(join(dir, "b_ocr.pdf")));
  const asked = (await host.log()).dialogs.filter((d) => d.kind === "open").at(-1);
  assert.deepEqual(asked.options.filters, [{ name: "PDF", extensions: ["pdf"] }]);
  assert.equal(asked.options.multiple, true);

  // Stopped while its first file is in hand.
  dialog = await openBatch();
  await host.scriptDialogs({ open: [[b, a]] });
  await dialog.getByRole("button", { name: /Select PDFs/ }).click();
  await dialog.getByRole("button", { name: "Select PDFs… (2 selected)" }).waitFor();
  w.hold();
  await dialog.getByRole("button", { name: "Run OCR" }).click();
  await dialog.getByText("Processing b.pdf (1/2)…").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Running…" }).isDisabled(), true);
  assert.equal(await dialog.getByRole("button", { name: "Cancel" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Stop" }).click();
  await waitForLog(host, (log) => commands(log).includes("cancel_batch"), "cancel_batch");
  w.release();
  await toast(page, "Batch cancelled", "error").waitFor();
  await dialog.getByRole("button", { name: "Run OCR" }).waitFor();

  // Every file failing keeps the dialog open, with the count as information.
  const text = join(dir, "notes.pdf");
  writeFileSync(text, "not a pdf");
  await host.scriptDialogs({ open: [[text]] });
  await dialog.getByRole("button", { name: /Select PDFs/ }).click();
  await dialog.getByRole("button", { name: "Select PDFs… (1 selected)" }).waitFor();
  await dialog.getByRole("button", { name: "Run OCR" }).click();
  await toast(page, "Batch OCR complete: 0 succeeded, 1 failed", "info").waitFor();
  assert.equal(await dialog.count(), 1);
  assert.deepEqual(w.problems, []);
});

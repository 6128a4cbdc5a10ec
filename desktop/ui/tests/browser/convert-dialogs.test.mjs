// The combine, batch-convert and web-page dialogs. Combining and batch
// conversion run against the real backend, checked with pdftotext; the web
// page dialog's calls are checked with the in-page recorder and, for a
// capture held open, with a shell bridge of the test's own; its capture runs
// against the real backend with a stand-in browser on the search path that
// copies a prepared PDF and waits while a hold file exists.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

const toast = (page, text, type) =>
  page.locator(`[role=status]${type ? `[data-toast-type=${type}]` : ""}`).filter({ hasText: text });

function pdftotext(path) {
  const run = spawnSync("pdftotext", [path, "-"], { encoding: "utf8" });
  assert.equal(run.error, undefined, "pdftotext is needed (poppler-utils)");
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

/** Files handed over as `velora --combine ...` would; waits out the repeated announcement. */
async function combineHandOver(host, paths) {
  const reply = await host.launch(["--combine", ...paths]);
  assert.ok(!("error" in reply), JSON.stringify(reply));
  await new Promise((resolve) => setTimeout(resolve, 600));
}

const rowNames = (table) => table.locator("tbody tr td:nth-child(2)").allTextContents();

test("the combine dialog gathers, orders and joins files, then opens the result", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["combine_pdfs", "open_pdf_progressive"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  mkdirSync(join(dir, "in"));
  mkdirSync(join(dir, "other"));
  const file = (folder, name, pages) =>
    writePdf(join(dir, folder, `${name.toLowerCase()}.pdf`), { pages, heading: (i) => `${name} page ${i + 1}` });
  const alpha = file("in", "Alpha", 2);
  const beta = file("in", "Beta", 1);
  const gamma = file("other", "Gamma", 3);
  const delta = file("other", "Delta", 1);

  // A hand-over opens it over the welcome screen; one while it is open adds
  // only what it does not list.
  await combineHandOver(host, [alpha, beta]);
  const dialog = page.getByRole("dialog", { name: "Combine Files" });
  await dialog.waitFor();
  const table = dialog.getByTestId("combine-files");
  assert.deepEqual(await rowNames(table), ["alpha.pdf", "beta.pdf"]);
  await combineHandOver(host, [beta, gamma]);
  await table.getByText("gamma.pdf").waitFor();
  await host.scriptDialogs({ open: [[alpha, delta]] });
  await dialog.getByRole("button", { name: "Add Files…" }).click();
  await table.getByText("delta.pdf").waitFor();
  assert.deepEqual(await rowNames(table), ["alpha.pdf", "beta.pdf", "gamma.pdf", "delta.pdf"]);
  const asked = (await host.log()).dialogs.at(-1);
  assert.deepEqual(asked, { kind: "open", options: { multiple: true, filters: [{ name: "PDF Files", extensions: ["pdf"] }] } });
  const gammaRow = table.locator("tbody tr").nth(2);
  assert.equal(await gammaRow.locator("td").nth(1).getAttribute("title"), gamma);
  assert.equal(await gammaRow.locator("td").nth(3).textContent(), join(dir, "other"));

  const button = (name) => dialog.getByRole("button", { name, exact: true });
  for (const name of ["Remove", "Move Up", "Move Down"]) assert.equal(await button(name).isDisabled(), true, name);
  await table.getByText("alpha.pdf").click();
  assert.equal(await button("Move Up").isDisabled(), true, "the first row cannot go up");
  assert.equal(await button("Move Down").isDisabled(), false);
  await table.getByText("delta.pdf").click();
  assert.equal(await button("Move Down").isDisabled(), true, "the last row cannot go down");
  await table.getByText("gamma.pdf").click();
  await button("Move Up").click();
  assert.deepEqual(await rowNames(table), ["alpha.pdf", "gamma.pdf", "beta.pdf", "delta.pdf"]);
  assert.equal(await table.locator("tbody tr").nth(1).getAttribute("aria-selected"), "true", "the selection follows");
  await table.getByText("delta.pdf").click();
  await button("Remove").click();
  assert.deepEqual(await rowNames(table), ["alpha.pdf", "gamma.pdf", "beta.pdf"]);
  assert.equal(await button("Remove").isDisabled(), true, "removing clears the selection");
  assert.equal(await table.locator("tbody tr[aria-selected=true]").count(), 0);
  await page.screenshot({ path: artifact("combine-dialog.png") });

  // A cancelled save dialog sends nothing; then the file beside the first.
  await host.scriptDialogs({ save: [null] });
  await button("Create").click();
  await waitForLog(host, (log) => log.dialogs.some((d) => d.kind === "save"), "the save dialog");
  const output = join(dir, "in", "Combined.pdf");
  await host.scriptDialogs({ save: [output] });
  await button("Create").click();
  await toast(page, "Combined 3 files (6 pages) → Combined.pdf", "success").waitFor();
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("title-file").filter({ hasText: "Combined.pdf — Velora" }).waitFor();
  const log = await host.log();
  const saves = log.dialogs.filter((d) => d.kind === "save");
  assert.deepEqual(saves.map((d) => d.options.defaultPath), [output, output]);
  assert.deepEqual(saves[0].options.filters, [{ name: "PDF Files", extensions: ["pdf"] }]);
  const combines = log.calls.filter((c) => c.cmd === "combine_pdfs");
  assert.deepEqual(combines.map((c) => c.args), [{ paths: [alpha, gamma, beta], outputPath: output }]);
  const text = pdftotext(output);
  const order = ["Alpha page 2", "Gamma page 1", "Gamma page 3", "Beta page 1"].map((words) => text.indexOf(words));
  assert.ok(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1])), text);

  // From the ribbon it starts empty; a file that cannot be read keeps it open.
  await page.getByRole("button", { name: "Combine", exact: true }).first().click();
  await dialog.getByText("No files added yet. Click “Add Files…” to get started.").waitFor();
  assert.equal(await button("Create").isDisabled(), true);
  const broken = join(dir, "broken.pdf");
  writeFileSync(broken, "not a pdf");
  await host.scriptDialogs({ open: [[broken, alpha]], save: [join(dir, "Combined.pdf")] });
  await button("Add Files…").click();
  await table.getByText("broken.pdf").waitFor();
  await button("Create").click();
  await toast(page, "Combine failed: ", "error").waitFor();
  assert.equal(await dialog.count(), 1);
  assert.equal(existsSync(join(dir, "Combined.pdf")), false);
  await button("Cancel").click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
});

test("the batch dialog converts a list, each row following its own file", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["batch_convert", "open_pdf_progressive"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "open.pdf"), { pages: 1 }));
  await page.getByTestId("title-file").waitFor();
  for (const folder of ["one", "two", "out"]) mkdirSync(join(dir, folder));
  const first = writePdf(join(dir, "one", "report.pdf"), { heading: "First report" });
  const second = join(dir, "two", "report.pdf");
  writeFileSync(second, "not a pdf");
  const notes = writePdf(join(dir, "two", "notes.pdf"), { heading: "Meeting notes" });

  await page.getByRole("tab", { name: "Convert" }).click();
  await page.getByRole("button", { name: "Batch Convert" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Batch Convert" });
  await dialog.waitFor();
  const targets = dialog.getByRole("radio");
  assert.equal(await targets.count(), 12);
  assert.equal(await dialog.getByRole("radio", { checked: true }).textContent(), "To WordPDF → .docx");
  await dialog.getByText("No files added yet.").waitFor();
  const convert = dialog.getByRole("button", { name: /^Convert/ });
  assert.equal(await convert.textContent(), "Convert");
  assert.equal(await convert.isDisabled(), true);

  const addAll = async (paths) => {
    await host.scriptDialogs({ open: [paths] });
    await dialog.getByRole("button", { name: "Add Files…" }).click();
    await dialog.getByText(`Files (${paths.length})`).waitFor();
    return (await host.log()).dialogs.at(-1).options.filters;
  };
  assert.deepEqual(await addAll([first, second, notes]), [{ name: "PDF Files", extensions: ["pdf"] }]);
  await dialog.getByRole("radio", { name: /To Excel/ }).click();
  await dialog.getByText("Files (3)").waitFor();
  await dialog.getByRole("radio", { name: /To PDF/ }).click();
  await dialog.getByText("Files (0)").waitFor();
  const [convertible] = await addAll([join(dir, "page.html")]);
  assert.equal(convertible.name, "Convertible Files");
  await dialog.getByRole("radio", { name: /To Text/ }).click();
  await dialog.getByText("Files (0)").waitFor();
  await addAll([first, second, notes]);
  assert.equal(await convert.textContent(), "Convert 3 Files");

  const folder = dialog.getByTestId("batch-output-dir");
  assert.equal(await folder.textContent(), "Same folder as each source file");
  await host.scriptDialogs({ open: [join(dir, "out")] });
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await folder.filter({ hasText: join(dir, "out") }).waitFor();
  assert.equal((await host.log()).dialogs.at(-1).options.directory, true);
  await dialog.getByRole("button", { name: "Reset" }).click();
  await folder.filter({ hasText: "Same folder as each source file" }).waitFor();

  // The broken report fails; the other of the same name keeps its own tick.
  await convert.click();
  const outcome = toast(page, "Converted 2, failed 1. report.pdf: ", "error");
  await outcome.waitFor();
  const cells = dialog.getByTestId("batch-files").locator("td[data-status]");
  assert.deepEqual(await cells.evaluateAll((list) => list.map((td) => td.dataset.status)), ["done", "error", "done"]);
  const failed = cells.nth(1);
  const message = await failed.getAttribute("title");
  assert.ok(message && (await outcome.textContent()).endsWith(message), message);
  assert.equal(await failed.textContent(), `✗ ${Array.from(message).slice(0, 40).join("")}`);
  assert.equal(await dialog.getByTestId("batch-progress").count(), 0, "the bar goes with the run");
  assert.match(pdftotext(first), /First report/);
  assert.match(readdirSync(join(dir, "one")).join(" "), /report\.txt/);
  assert.match(readdirSync(join(dir, "two")).join(" "), /notes\.txt/);
  await page.screenshot({ path: artifact("batch-convert-dialog.png") });

  // Without the broken file, into the chosen folder.
  await dialog.getByRole("button", { name: "Remove report.pdf" }).nth(1).click();
  await host.scriptDialogs({ open: [join(dir, "out")] });
  await dialog.getByRole("button", { name: "Choose…" }).click();
  await folder.filter({ hasText: join(dir, "out") }).waitFor();
  await dialog.getByRole("button", { name: "Convert 2 Files" }).click();
  await toast(page, "Converted 2 files successfully", "success").waitFor();
  const runs = (await host.log()).calls.filter((c) => c.cmd === "batch_convert").map((c) => c.args);
  assert.deepEqual(runs, [
    { paths: [first, second, notes], format: "txt", outputDir: null },
    { paths: [first, notes], format: "txt", outputDir: join(dir, "out") },
  ]);
  assert.deepEqual(readdirSync(join(dir, "out")).sort(), ["notes.txt", "report.txt"]);
  await dialog.getByRole("button", { name: "Close" }).first().click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
});

const DOC = { page_count: 1, file_path: null, tab_id: "t1", title: null };

/** The interface over the recorder, with a new document open. */
async function recordedWorkspace(t, answers) {
  const host = await startHost(t);
  const page = await (await openBrowser(t)).newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript((script) => { window.__VELORA_RECORDER__ = script; }, {
    answers: {
      get_recent_files: { value: [] }, get_startup_file: { value: null }, get_tabs: { value: [] },
      create_new: { value: DOC }, get_all_page_info: { value: [] }, ...answers,
    },
    dialogs: [],
  });
  await page.goto(host.url);
  await page.getByTestId("welcome").waitFor();
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("New Document");
  await page.keyboard.press("Enter");
  await toast(page, "New document created").waitFor();
  const calls = (cmd) => page.evaluate((name) => window.__VELORA_RECORDER__.calls.filter((c) => c.cmd === name), cmd);
  const answerDialog = (answer) => page.evaluate((a) => window.__VELORA_RECORDER__.dialogs.push(a), answer);
  return { page, problems, calls, answerDialog };
}

async function openWebpageDialog(page) {
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("Save Webpage");
  await page.keyboard.press("Enter");
  const dialog = page.getByRole("dialog", { name: "Save webpage as PDF" });
  await dialog.waitFor();
  return dialog;
}

test("the web-page dialog checks the address, asks for a file only on Save as… and opens the capture", async (t) => {
  const saved = "/docs/Velora/Webpages/site-page.pdf";
  const { page, problems, calls, answerDialog } = await recordedWorkspace(t, {
    webpage_to_pdf: [{ error: "Webpage capture failed: timed out after 120 s" }, { value: saved }],
    open_pdf_progressive: { value: { ...DOC, file_path: saved, tab_id: "t2" } },
  });
  const dialog = await openWebpageDialog(page);
  const field = dialog.getByRole("textbox", { name: "URL" });
  assert.equal(await field.inputValue(), "https://");
  assert.equal(await field.evaluate((input) => input === document.activeElement), true, "the field has the focus");
  await page.keyboard.press("Enter");
  await toast(page, "Enter a webpage URL", "error").waitFor();
  await field.fill("  http://  ");
  await dialog.getByRole("button", { name: "Save as…" }).click();
  await toast(page, "Enter a webpage URL", "error").nth(1).waitFor();

  // Save as… cancelled at the save dialog: nothing is sent.
  await field.fill(" example.org/news ");
  await dialog.getByRole("button", { name: "Save as…" }).click();
  await answerDialog("/out/news");
  assert.deepEqual(await calls("webpage_to_pdf"), [], "a cancelled save dialog sends nothing");
  await dialog.getByRole("button", { name: "Save as…" }).click();
  const status = dialog.getByTestId("webpage-status");
  await status.filter({ hasText: "Webpage capture failed: timed out after 120 s" }).waitFor();
  await toast(page, "Webpage capture failed: timed out after 120 s", "error").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Save & Open" }).isDisabled(), false, "ready for another try");

  await answerDialog("/site/page.html");
  await dialog.getByRole("button", { name: "Choose local HTML…" }).click();
  await page.waitForFunction(() => document.querySelector("input[aria-label=URL]")?.value === "/site/page.html");
  await field.press("Enter");
  await toast(page, "Webpage saved as PDF", "success").waitFor();
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("title-file").filter({ hasText: "site-page.pdf — Velora" }).waitFor();
  assert.deepEqual((await calls("webpage_to_pdf")).map((c) => c.args), [
    { url: "example.org/news", outputPath: "/out/news" },
    { url: "/site/page.html", outputPath: null },
  ]);
  assert.deepEqual((await calls("open_pdf_progressive")).map((c) => c.args), [{ path: saved }]);
  assert.deepEqual(problems, []);
});

/**
 * The interface over a shell bridge of the test's own that answers from
 * `answers` but holds every capture until the page's cancel_capture rejects
 * it, or the test settles it with window.__capture.
 */
async function heldCaptureWorkspace(t, answers) {
  const host = await startHost(t);
  const page = await (await openBrowser(t)).newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(String(error)));
  await page.addInitScript((table) => {
    const calls = (window.__calls = []);
    window.__QUIRA_SHELL__ = {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        if (cmd === "webpage_to_pdf") {
          return new Promise((resolve, reject) => { window.__capture = { resolve, reject }; });
        }
        if (cmd === "cancel_capture") window.__capture?.reject("Webpage capture cancelled");
        return cmd in table ? Promise.resolve(table[cmd]) : Promise.reject(`Command ${cmd} not found`);
      },
      listen: async () => () => {},
      dialog: { open: async () => null, save: async () => null },
      fs: { readFile: async () => { throw "no files here"; } },
      window: { onCloseRequested: async () => () => {} },
    };
  }, {
    get_recent_files: [], get_startup_file: null, get_tabs: [], create_new: DOC, get_all_page_info: [],
    cancel_capture: null, ...answers,
  });
  await page.goto(host.url);
  await page.getByTestId("welcome").waitFor();
  await page.keyboard.press("Control+Shift+P");
  await page.getByPlaceholder("Type a command…").fill("New Document");
  await page.keyboard.press("Enter");
  await toast(page, "New document created").waitFor();
  const calls = (cmd) => page.evaluate((name) => window.__calls.filter((c) => c.cmd === name), cmd);
  return { page, problems, calls };
}

test("Cancel stops a capture in progress; a click outside leaves it to finish and open", async (t) => {
  const saved = "/docs/Velora/Webpages/example-org.pdf";
  const { page, problems, calls } = await heldCaptureWorkspace(t, {
    open_pdf_progressive: { ...DOC, file_path: saved, tab_id: "t2" },
  });
  let dialog = await openWebpageDialog(page);
  const field = dialog.getByRole("textbox", { name: "URL" });
  await field.fill("example.org");
  await dialog.getByRole("button", { name: "Save & Open" }).click();
  await dialog.getByRole("button", { name: "Capturing…" }).waitFor();
  await dialog.getByTestId("webpage-status")
    .filter({ hasText: "Loading page and creating PDF… (this may take a few seconds)" }).waitFor();
  for (const name of ["Capturing…", "Save as…", "Choose local HTML…"]) {
    assert.equal(await dialog.getByRole("button", { name }).isDisabled(), true, name);
  }
  assert.equal(await field.isDisabled(), true);
  await page.keyboard.press("Enter");
  assert.equal((await calls("webpage_to_pdf")).length, 1, "Enter does nothing while busy");
  await page.screenshot({ path: artifact("webpage-dialog-capturing.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await toast(page, "Webpage capture cancelled", "error").waitFor();
  await dialog.getByTestId("webpage-status").filter({ hasText: "Webpage capture cancelled" }).waitFor();
  assert.equal((await calls("cancel_capture")).length, 1);
  assert.equal(await dialog.getByRole("button", { name: "Save & Open" }).isDisabled(), false);

  await dialog.getByRole("button", { name: "Save & Open" }).click();
  await dialog.getByRole("button", { name: "Capturing…" }).waitFor();
  await page.mouse.click(10, 790);
  await dialog.waitFor({ state: "detached" });
  await page.evaluate((path) => window.__capture.resolve(path), saved);
  await toast(page, "Webpage saved as PDF", "success").waitFor();
  await page.getByTestId("title-file").filter({ hasText: "example-org.pdf — Velora" }).waitFor();
  assert.equal((await calls("cancel_capture")).length, 1, "closing does not cancel");
  assert.deepEqual((await calls("open_pdf_progressive")).map((c) => c.args), [{ path: saved }]);
  dialog = await openWebpageDialog(page);
  assert.equal(await dialog.getByRole("textbox", { name: "URL" }).inputValue(), "https://", "a fresh dialog");
  assert.deepEqual(problems, []);
});

const STAND_IN_BROWSER = `#!/bin/sh
here="$(dirname "$0")"
[ "$1" = "--version" ] && { echo "Google Chrome 120 (stand-in)"; exit 0; }
for arg; do case "$arg" in --print-to-pdf=*) out="\${arg#--print-to-pdf=}";; esac; done
while [ -e "$here/hold" ]; do sleep 0.05; done
cp "$here/page.pdf" "$out"
`;

test("a capture in progress shows its state, stops on Cancel, and the next one opens", async (t) => {
  const dir = tempDir(t);
  const bin = join(dir, "bin");
  mkdirSync(bin);
  writeFileSync(join(bin, "google-chrome"), STAND_IN_BROWSER, { mode: 0o755 });
  writePdf(join(bin, "page.pdf"), { heading: "Captured story" });
  const hold = join(bin, "hold");
  const host = await startHost(t, { env: { PATH: `${bin}:${process.env.PATH}` } });
  if (!(await needsCommands(t, host, ["webpage_to_pdf", "cancel_capture", "open_pdf_progressive"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "open.pdf"), { pages: 1 }));
  await page.getByTestId("title-file").waitFor();

  const dialog = await openWebpageDialog(page);
  await dialog.getByRole("textbox", { name: "URL" }).fill("example.org/story");
  writeFileSync(hold, "");
  t.after(() => rmSync(hold, { force: true }));
  await dialog.getByRole("button", { name: "Save & Open" }).click();
  await dialog.getByRole("button", { name: "Capturing…" }).waitFor();
  await dialog.getByText("Loading page and creating PDF… (this may take a few seconds)").waitFor();
  for (const name of ["Capturing…", "Save as…", "Choose local HTML…"]) {
    assert.equal(await dialog.getByRole("button", { name }).isDisabled(), true, name);
  }
  assert.equal(await dialog.getByRole("textbox", { name: "URL" }).isDisabled(), true);
  await page.screenshot({ path: artifact("webpage-dialog-real-capture.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await waitForLog(host, (log) => commands(log).includes("cancel_capture"), "cancel_capture");
  await toast(page, "Webpage capture cancelled", "error").waitFor();
  await dialog.getByTestId("webpage-status").filter({ hasText: "Webpage capture cancelled" }).waitFor();
  rmSync(hold);

  await dialog.getByRole("button", { name: "Save & Open" }).click();
  await toast(page, "Webpage saved as PDF", "success").waitFor();
  await dialog.waitFor({ state: "detached" });
  await page.getByTestId("title-file").filter({ hasText: "example-org-story.pdf — Velora" }).waitFor();
  // The cancelled capture left nothing behind in the documents folder.
  assert.deepEqual(readdirSync(join(host.home, "Documents", "Velora", "Webpages")), ["example-org-story.pdf"]);
  const captures = (await host.log()).calls.filter((c) => c.cmd === "webpage_to_pdf").map((c) => c.args);
  assert.deepEqual(captures, [{ url: "example.org/story", outputPath: null }, { url: "example.org/story", outputPath: null }]);
  assert.deepEqual(problems, []);
});

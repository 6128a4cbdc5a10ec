// Documents in and out through the interface against the real backend: the
// open dialog with the first-page preview of a linearized file, page and
// zoom from the status bar, a second tab, the password prompt, a recent file
// that is gone, dropped files, and edits guarded by the unsaved-changes
// question.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { encrypt, linearize, makePdf, writePdf } from "./fixtures.mjs";
import { commands, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog, handOver } from "./harness.mjs";

const OPEN = ["open_pdf_progressive", "get_tabs", "render_page", "get_page_info"];

async function welcome(t, needs = []) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, [...OPEN, ...needs]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  return { dir, host, page, problems };
}

const shownPage = (page) => page.getByTestId("page-image").getAttribute("data-page");
const waitForShownPage = (page, index) => page.locator(`[data-testid=page-image][data-page="${index}"]`).waitFor();
const toast = (page, text) => page.getByRole("status").filter({ hasText: text });
const renders = (log) => log.calls.filter((call) => call.cmd === "render_page").map((call) => call.args);

test("open from the dialog: preview, page 3, zoom 150 in one render at 225 dpi, a second tab", async (t) => {
  const world = await welcome(t, ["switch_tab", "close_tab"]);
  if (!world) return;
  const { dir, host, page, problems } = world;
  const first = linearize(writePdf(join(dir, "plain.pdf"), { pages: 5 }), join(dir, "linear.pdf"));
  const second = writePdf(join(dir, "second.pdf"), { pages: 2 });
  await host.scriptDialogs({ open: [first, second] });
  await page.evaluate(() => {
    window.previewSeen = false;
    new MutationObserver(() => {
      if (document.querySelector("[data-testid=first-page-preview]")) window.previewSeen = true;
    }).observe(document.body, { subtree: true, childList: true });
  });

  await page.getByRole("button", { name: "Open Computer" }).click();
  await toast(page, "Opened: linear.pdf").waitFor();
  await waitForShownPage(page, 0);
  assert.equal(await page.evaluate(() => window.previewSeen), true, "the first-page preview was shown");
  assert.deepEqual((await host.log()).dialogs[0].options.filters, [{ name: "PDF Files", extensions: ["pdf"] }]);

  await page.getByTestId("page-number").click();
  await page.getByTestId("page-input").fill("3");
  await page.getByTestId("page-input").press("Enter");
  await waitForShownPage(page, 2);
  assert.equal(await page.getByTestId("page-number").textContent(), "3");

  // Five steps of 10 within the page's paused clock, then the 200 ms wait: one request.
  const before = renders(await host.log()).length;
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  for (let i = 0; i < 5; i++) await page.getByTitle("Zoom in (Ctrl + +)").click();
  assert.equal(await page.getByTestId("zoom-slider").inputValue(), "150");
  await page.clock.runFor(150);
  assert.equal(renders(await host.log()).length, before, "nothing asked before the wait is over");
  await page.clock.runFor(100);
  await page.clock.resume();
  await waitForLog(host, (log) => renders(log).some((r) => r.dpi === 225), "a render at 225 dpi");
  assert.deepEqual(renders(await host.log()).slice(before), [{ pageIndex: 2, dpi: 225 }]);
  const width = Math.round((612 * 225) / 72);
  await page.waitForFunction((w) => document.querySelector("[data-testid=page-image]")?.naturalWidth === w, width);

  await page.keyboard.press("Control+o");
  await page.getByTestId("title-file").getByText("second.pdf — Velora").waitFor();
  const strip = page.getByTestId("tab-strip");
  await strip.getByRole("button", { name: "second.pdf" }).waitFor();
  assert.deepEqual(await strip.locator("[data-active] button:first-of-type").allTextContents(), ["linear.pdf", "second.pdf"]);
  assert.equal(await page.getByTestId("page-number").textContent(), "1");
  await strip.getByRole("button", { name: "linear.pdf" }).click();
  await page.getByTestId("title-file").getByText("linear.pdf — Velora").waitFor();
  // The tab comes back where it was left: its page 3 at 150 %.
  assert.equal(await page.getByTestId("page-number").textContent(), "3");
  assert.equal(await page.getByTestId("zoom-slider").inputValue(), "150");
  await strip.locator("[data-active=false]").getByTitle("Close tab").click({ force: true });
  await toast(page, "Tab closed").waitFor();
  assert.equal(await strip.count(), 0);
  const names = (await host.invoke("get_recent_files")).ok.map((entry) => entry.name);
  assert.deepEqual(names, ["second.pdf", "linear.pdf"]);
  assert.deepEqual(problems, []);
});

test("a password-protected file: cancel, a wrong password, then the right one in the same prompt", async (t) => {
  const world = await welcome(t, ["open_pdf_with_password"]);
  if (!world) return;
  const { dir, host, page } = world;
  const locked = encrypt(writePdf(join(dir, "plain.pdf"), { pages: 2 }), join(dir, "locked.pdf"), "s3cret");
  await host.scriptDialogs({ open: [locked, locked] });
  const prompt = page.getByRole("dialog", { name: "Password Required" });
  const field = prompt.getByPlaceholder("Enter password");

  await page.getByRole("button", { name: "Open Computer" }).click();
  await prompt.getByText("This document is password-protected. Enter password:").waitFor();
  assert.equal(await field.evaluate((input) => input === document.activeElement), true);
  assert.equal(await prompt.getByRole("button", { name: "OK" }).isDisabled(), true);
  await field.press("Enter"); // empty: nothing happens
  assert.equal(await prompt.count(), 1);
  await page.keyboard.press("Escape");
  await prompt.waitFor({ state: "detached" });
  await page.waitForTimeout(200);
  assert.equal(await page.getByRole("status").count(), 0, "a cancelled prompt says nothing");
  assert.ok(await page.getByTestId("welcome").isVisible());

  // A wrong password keeps the prompt, says so there and lets the user try again.
  await page.getByRole("button", { name: "Open Computer" }).click();
  await field.fill("wrong");
  await field.press("Enter");
  await prompt.getByRole("alert").filter({ hasText: "The password is not correct. Try again." }).waitFor();
  assert.equal(await field.inputValue(), "");
  assert.equal(await page.getByRole("status").count(), 0, "the refusal is the prompt's, not a toast");
  assert.ok(await page.getByTestId("welcome").isVisible());

  await field.fill("s3cret");
  await prompt.getByRole("button", { name: "OK" }).click();
  await toast(page, "Opened: locked.pdf").waitFor();
  await waitForShownPage(page, 0);
  assert.equal(commands(await host.log()).filter((cmd) => cmd === "open_pdf_with_password").length, 2);
});

test("a recent file that is gone is removed with its message", async (t) => {
  const world = await welcome(t, ["add_recent_file"]);
  if (!world) return;
  const { dir, host, page } = world;
  const kept = writePdf(join(dir, "kept.pdf"));
  const gone = writePdf(join(dir, "x.pdf"));
  await host.invoke("add_recent_file", { path: kept, name: "kept.pdf" });
  await host.invoke("add_recent_file", { path: gone, name: "x.pdf" });
  await page.reload();
  const list = page.getByTestId("recent-list");
  await list.getByText("x.pdf", { exact: true }).waitFor();
  assert.deepEqual(await list.locator("li .font-semibold").allTextContents(), ["x.pdf", "kept.pdf"]);

  rmSync(gone);
  await list.getByText("x.pdf", { exact: true }).click();
  await toast(page, "File not found: x.pdf (removed from recent files)").waitFor();
  await list.getByText("x.pdf", { exact: true }).waitFor({ state: "detached" });
  assert.deepEqual(await list.locator("li .font-semibold").allTextContents(), ["kept.pdf"]);
});

/** Drops files made in the page: [name, bytes] pairs. */
function drop(page, files) {
  return page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const [name, bytes] of list) transfer.items.add(new File([new Uint8Array(bytes)], name));
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, files);
}

test("a dropped text file asks for a PDF; a PDF dropped with other files opens", async (t) => {
  const world = await welcome(t, ["open_pdf_bytes"]);
  if (!world) return;
  const { host, page, problems } = world;
  await drop(page, [["notes.txt", [...Buffer.from("plain text")]]]);
  await toast(page, "Drop a PDF file to open it").waitFor();
  await drop(page, [["notes.txt", [104, 105]], ["Dropped.PDF", [...makePdf({ pages: 3 })]]]);
  await toast(page, "Opened: Dropped.PDF").waitFor();
  await waitForShownPage(page, 0);
  assert.equal(await page.getByTestId("page-count").textContent(), "of 3");
  assert.deepEqual((await host.invoke("get_recent_files")).ok, [], "a dropped file has no path to remember");
  assert.deepEqual(problems, []);
});

test("an edit is undone from the interface; close and quit ask about unsaved changes and save each once", async (t) => {
  const world = await welcome(t, ["set_metadata", "get_metadata", "undo", "redo", "can_undo", "switch_tab",
    "save_pdf_and_wait", "exit_app", "begin_undo_group", "end_undo_group"]);
  if (!world) return;
  const { dir, host, page } = world;
  const paths = ["a.pdf", "b.pdf"].map((name) => writePdf(join(dir, name), { title: `Title ${name}` }));
  for (const path of paths) {
    await handOver(host, path);
    await page.getByTestId("title-file").getByText(`${path.split("/").pop()} — Velora`).waitFor();
  }
  const root = page.locator("[data-can-undo]");
  const title = async () => (await host.invoke("get_metadata")).ok.Title;

  await page.getByRole("tab", { name: "File" }).click();
  await page.getByRole("button", { name: "Metadata" }).click();
  const dialog = page.getByRole("dialog", { name: "Document Properties" });
  await page.waitForFunction(() => document.querySelector("input[aria-label=Title]")?.value === "Title b.pdf");
  await dialog.getByLabel("Title").fill("Edited title");
  await dialog.getByRole("button", { name: "Save Properties" }).click();
  await toast(page, "Metadata updated").waitFor();
  assert.equal(await title(), "Edited title");
  await page.getByText("• Unsaved changes").waitFor();
  assert.equal(await root.getAttribute("data-can-undo"), "true");
  await page.getByRole("tab", { name: "Home" }).click();
  await page.getByRole("button", { name: "Undo" }).click();
  await waitForLog(host, (log) => commands(log).includes("undo"), "undo");
  assert.equal(await title(), "Title b.pdf");
  await page.getByRole("button", { name: "Redo" }).click();
  await waitForLog(host, (log) => commands(log).includes("redo"), "redo");
  assert.equal(await title(), "Edited title");

  const question = page.getByRole("dialog", { name: "Unsaved Changes" });
  await page.keyboard.press("Control+w");
  await question.getByText('Save changes to "b.pdf"?').waitFor();
  assert.equal(await question.getByRole("button", { name: "Save", exact: true }).evaluate((b) => b === document.activeElement), true);
  await question.getByRole("button", { name: "Cancel" }).click();
  assert.equal(await page.getByTestId("tab-strip").locator("[data-active]").count(), 2);

  // A second edit, in the other tab, made beside the page; then quitting saves both.
  await page.getByTestId("tab-strip").getByRole("button", { name: "a.pdf" }).click();
  await page.getByTestId("title-file").getByText("a.pdf — Velora").waitFor();
  assert.ok(!("error" in (await host.invoke("set_metadata", { key: "Author", value: "Someone" }))));
  // Back on the second tab: the list's first tab is then not the active one.
  await page.getByTestId("tab-strip").getByRole("button", { name: "b.pdf" }).click();
  await page.getByTestId("title-file").getByText("b.pdf — Velora").waitFor();
  await host.emit("app-quit-requested");
  await question.getByText("Save changes to your documents?").waitFor();
  assert.deepEqual((await question.locator("li").allTextContents()).sort(), ["a.pdf", "b.pdf"]);
  await question.getByRole("button", { name: "Save All" }).click();
  const log = await waitForLog(host, (l) => l.exit_status !== null, "the exit");
  const saved = log.calls.filter((c) => c.cmd === "save_pdf_and_wait").map((c) => c.args.path);
  assert.deepEqual(saved.sort(), [...paths].sort(), "each changed document saved exactly once");
  assert.ok(commands(log).lastIndexOf("save_pdf_and_wait") < commands(log).indexOf("exit_app"));
});

test("a save that fails on quitting says why and keeps the program open", async (t) => {
  const world = await welcome(t, ["set_metadata", "save_pdf_and_wait", "exit_app", "switch_tab"]);
  if (!world) return;
  const { dir, host, page } = world;
  const folder = join(dir, "gone");
  mkdirSync(folder);
  const paths = [writePdf(join(dir, "kept.pdf"), {}), writePdf(join(folder, "lost.pdf"), {})];
  for (const path of paths) {
    await handOver(host, path);
    await page.getByTestId("title-file").getByText(`${path.split("/").pop()} — Velora`).waitFor();
    assert.ok(!("error" in (await host.invoke("set_metadata", { key: "Author", value: "Someone" }))));
  }
  // The second file's folder goes away: its save must fail.
  rmSync(folder, { recursive: true });
  await host.emit("app-quit-requested");
  const question = page.getByRole("dialog", { name: "Unsaved Changes" });
  await question.getByRole("button", { name: "Save All" }).click();
  await page.getByRole("status").filter({ hasText: "Save failed: lost.pdf: " }).waitFor();
  await page.getByTestId("title-file").getByText("lost.pdf — Velora").waitFor();
  const log = await host.log();
  assert.equal(log.exit_status, null, "the program stays open");
  assert.ok(!commands(log).includes("exit_app"));
  const saved = log.calls.filter((c) => c.cmd === "save_pdf_and_wait").map((c) => c.args.path);
  assert.deepEqual(saved, paths, "each tried once, in list order");
});

test("Save As from the ribbon writes the file in the background and reports it", async (t) => {
  const world = await welcome(t, ["save_pdf", "get_all_page_info"]);
  if (!world) return;
  const { dir, host, page } = world;
  const target = join(dir, "saved copy.pdf");
  await host.scriptDialogs({ open: [writePdf(join(dir, "original.pdf"), { pages: 2 })], save: [target] });
  await page.getByRole("button", { name: "Open Computer" }).click();
  await waitForShownPage(page, 0);
  await page.getByRole("tab", { name: "File" }).click();
  await page.getByRole("button", { name: "Save As" }).click();
  await toast(page, "Saved").waitFor();
  await page.getByTestId("title-file").getByText("saved copy.pdf — Velora").waitFor();
  const check = spawnSync("qpdf", ["--check", target], { encoding: "utf8" });
  assert.equal(check.status, 0, check.stdout + check.stderr);
  const asked = (await host.log()).dialogs.find((d) => d.kind === "save");
  // The dialog proposes the document's own name and folder, never "document.pdf".
  assert.deepEqual(asked.options, { defaultPath: join(dir, "original.pdf"), filters: [{ name: "PDF Files", extensions: ["pdf"] }] });
});

// The ribbon and the common dialogs against the real backend: the palette run
// by keyboard alone, Escape and a click outside closing each dialog, focus
// kept inside, the collapse state kept across a reload, and the properties
// dialog writing every key in one undo step.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { commands, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog, handOver } from "./harness.mjs";

async function workspace(t, needs = []) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_tabs", ...needs]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const doc = writePdf(join(dir, "doc.pdf"), { pages: 2 });
  await handOver(host, doc);
  await page.getByTestId("title-file").waitFor();
  return { host, page, problems, doc };
}

const toast = (page, text) => page.getByRole("status").filter({ hasText: text });
const focusInside = (dialog) => dialog.evaluate((box) => box.contains(document.activeElement));

test("the palette finds and runs an action by keyboard alone", async (t) => {
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["create_new", "get_tabs"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await page.keyboard.press("Control+Shift+P");
  const palette = page.getByRole("dialog", { name: "Command palette" });
  const field = palette.getByPlaceholder("Type a command…");
  await field.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Command");
  await page.keyboard.type("zzz");
  await palette.getByText("No matching commands").waitFor();
  await page.keyboard.press("Enter");
  assert.equal(await palette.count(), 1, "Enter with nothing listed does nothing");
  await field.fill("");
  await page.keyboard.type("blank");
  assert.deepEqual(await palette.getByRole("option").allTextContents(), ["New Document⌘N"]);
  await page.keyboard.press("ArrowDown"); // already the last entry
  await page.keyboard.press("Enter");
  await toast(page, "New document created").waitFor();
  assert.equal(await palette.count(), 0);
  assert.equal(commands(await host.log()).filter((cmd) => cmd === "create_new").length, 1);

  // With a document the save rows join; the command-key sign and s lists only Save.
  await page.keyboard.press("Control+Shift+P");
  await field.waitFor();
  await page.keyboard.type("⌘s");
  assert.deepEqual(await palette.getByRole("option").allTextContents(), ["Save⌘S"]);
  for (let i = 0; i < 5; i++) await page.keyboard.press("Tab");
  assert.equal(await focusInside(palette), true);
  await page.keyboard.press("Escape");
  assert.equal(await palette.count(), 0);
  await page.keyboard.press("Control+Shift+P");
  await page.mouse.click(20, 780); // outside the box
  assert.equal(await palette.count(), 0);
  assert.deepEqual(problems, []);
});

test("the properties dialog keeps focus inside and closes on Escape, the close button and a click outside", async (t) => {
  const world = await workspace(t);
  if (!world) return;
  const { page, problems } = world;
  const dialog = page.getByRole("dialog", { name: "Document Properties" });
  const open = async () => {
    await page.getByRole("tab", { name: "Protect" }).click();
    await page.getByRole("button", { name: "Metadata" }).click();
    await dialog.waitFor();
  };
  await open();
  assert.deepEqual(await dialog.getByRole("textbox").evaluateAll((fields) => fields.map((f) => f.ariaLabel)),
    ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"]);
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press(i % 3 ? "Tab" : "Shift+Tab");
    assert.equal(await focusInside(dialog), true, `after ${i + 1} presses`);
  }
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await open();
  await page.mouse.click(10, 400);
  await dialog.waitFor({ state: "detached" });
  await open();
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(problems, []);
});

test("the properties dialog saves every key in one undo step", async (t) => {
  const world = await workspace(t, ["get_metadata", "set_metadata", "undo", "begin_undo_group", "end_undo_group"]);
  if (!world) return;
  const { host, page } = world;
  const before = (await host.invoke("get_metadata")).ok;
  await page.getByRole("tab", { name: "File" }).click();
  await page.getByRole("button", { name: "Metadata" }).click();
  const dialog = page.getByRole("dialog", { name: "Document Properties" });
  await page.waitForFunction((title) => document.querySelector("input[aria-label=Title]")?.value === title,
    before.Title);
  await dialog.getByLabel("Title").fill("New title");
  await dialog.getByLabel("Author").fill("New author");
  await dialog.getByRole("button", { name: "Save Properties" }).click();
  await toast(page, "Metadata updated").waitFor();
  const after = (await host.invoke("get_metadata")).ok;
  assert.deepEqual(after, { ...before, Title: "New title", Author: "New author" });
  const writes = (await host.log()).calls.filter((c) => c.cmd === "set_metadata").map((c) => c.args.key);
  assert.deepEqual(new Set(writes), new Set(Object.keys(after)), "every key was written, also those not shown");

  await page.keyboard.press("Control+z");
  await waitForLog(host, (log) => commands(log).includes("undo"), "undo");
  assert.deepEqual((await host.invoke("get_metadata")).ok, before);
});

test("the ribbon keeps its tab through collapsing and its collapse state through a reload", async (t) => {
  const world = await workspace(t);
  if (!world) return;
  const { host, page, doc } = world;
  const ribbon = page.getByTestId("ribbon");
  await page.getByRole("tab", { name: "Page Layout" }).click();
  assert.equal(await page.getByRole("button", { name: "Split" }).isEnabled(), true); // two pages
  await page.getByTitle("Collapse ribbon").click();
  assert.equal(await page.getByTestId("ribbon-panel").count(), 0);
  await page.getByTitle("Expand ribbon").click();
  assert.equal(await ribbon.getAttribute("data-tab"), "Page Layout");
  await page.getByTitle("Collapse ribbon").click();
  // The reloaded page takes the hand-over from the start-up slot when it is
  // still there; when the first page's start-up had taken it, hand it over again.
  await page.reload();
  await ribbon.or(page.getByTestId("welcome")).waitFor();
  if (!(await ribbon.isVisible())) await handOver(host, doc);
  await ribbon.waitFor();
  assert.equal(await ribbon.getAttribute("data-collapsed"), "true");
  assert.equal(await page.evaluate(() => localStorage.getItem("quira-ribbon-collapsed")), "1");
});

test("Rotate in the ribbon turns the page and redraws it", async (t) => {
  const world = await workspace(t, ["rotate_page", "render_page", "get_page_info"]);
  if (!world) return;
  const { page } = world;
  const image = page.getByTestId("page-image");
  await image.waitFor();
  assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [1275, 1650]);
  await page.getByRole("tab", { name: "Page Layout" }).click();
  await page.getByRole("button", { name: "Rotate" }).click();
  await toast(page, "Page rotated 90°").waitFor();
  await page.waitForFunction(() => document.querySelector("[data-testid=page-image]")?.naturalWidth === 1650);
});

test("a token module loads only when the user picked it in a dialog", async (t) => {
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["list_pkcs11_certificates"]))) return;
  const dir = tempDir(t);
  const module = join(dir, "token.so");
  writeFileSync(module, "not a library");
  const refusal = `Cannot load PKCS#11 module ${module}: not an installed module or one chosen in this session`;
  const list = async () => (await host.invoke("list_pkcs11_certificates", { modulePath: module })).ok.warning;
  assert.equal(await list(), refusal);
  await host.scriptDialogs({ open: [module] });
  assert.equal((await host.askDialog("open")).ok, module);
  const warning = await list();
  assert.match(warning, /^Cannot load PKCS#11 module /);
  assert.notEqual(warning, refusal, "a picked module is loaded (and fails as no library)");
});

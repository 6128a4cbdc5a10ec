// The text tools against the real backend on generated files: typed text
// comes back as typed where it was clicked, a paragraph edit changes one
// block and undoes in one step, staged line edits are committed per page and
// before a save, a run is selected, copied and moved, and a Times run is
// restyled to bold in one undo step.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog } from "./harness.mjs";

const OPEN = ["open_pdf_progressive", "get_tabs", "render_page", "get_page_info", "get_text_spans", "get_text_lines",
  "get_text_blocks", "save_pdf_and_wait"];
const s = 150 / 72;

function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8" });
  if (result.error) throw new Error(`${program} is needed for this test: ${result.error.message}`);
  if (result.status !== 0) throw new Error(`${program} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

/** pdftotext -bbox words of page 1 as {text, x, y} (display points, top-left origin). */
function words(path, page = 1) {
  return [...run("pdftotext", ["-bbox", "-f", String(page), "-l", String(page), path, "-"])
    .matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]+)</g)]
    .map((m) => ({ text: m[4], x: Number(m[1]), top: Number(m[2]), bottom: Number(m[3]) }));
}

async function world(t, name, pdf, needed = []) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, [...OPEN, ...needed]))) return null;
  const context = await openBrowser(t);
  const { page, problems } = await openApp(context, host);
  await page.getByTestId("welcome").waitFor();
  const path = writePdf(join(dir, name), pdf);
  await handOver(host, path);
  await page.locator("[data-testid=page-image][data-page='0']").waitFor();
  return { host, page, problems, dir, path, context };
}

async function chooseTool(page, label) {
  await page.getByRole("tab", { name: "Home", exact: true }).click();
  await page.getByTestId("ribbon").getByRole("button", { name: label, exact: true }).click();
}

async function origin(page) {
  const box = await page.getByTestId("page-image").boundingBox();
  return { x: box.x, y: box.y };
}

const toast = (page, text) => page.getByTestId("toasts").getByText(text, { exact: true }).first().waitFor();
const near = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} vs ${b}`);

async function save(host) {
  const answer = await host.invoke("save_pdf_and_wait", {});
  assert.ok(!("error" in answer), `saved: ${JSON.stringify(answer)}`);
}

test("typed text comes back exactly where it was clicked; a press elsewhere places it once; Escape discards and says so", async (t) => {
  const w = await world(t, "type.pdf", {}, ["insert_text_at"]);
  if (!w) return;
  const { page, host, path } = w;
  await chooseTool(page, "Type Text");
  const o = await origin(page);
  await page.mouse.click(o.x + 100 * s, o.y + 200 * s);
  await page.getByTestId("type-text-box").waitFor();
  await page.keyboard.type("discarded");
  await page.keyboard.press("Escape");
  await page.getByTestId("type-text-box").waitFor({ state: "detached" });
  // Thrown away as asked, but said so.
  await page.getByRole("status").filter({ hasText: "Typed text discarded (Esc)." }).waitFor();
  await chooseTool(page, "Type Text");
  await page.mouse.click(o.x + 100 * s, o.y + 200 * s);
  await page.getByTestId("type-text-box").waitFor();
  await page.waitForTimeout(60);
  await page.keyboard.type("Grüße, café");
  await page.mouse.click(o.x + 300 * s, o.y + 100 * s);
  await toast(page, "Text placed");
  await page.waitForTimeout(300);
  const inserts = (await host.log()).calls.filter((c) => c.cmd === "insert_text_at");
  assert.equal(inserts.length, 1, "placed once");
  assert.equal(inserts[0].args.text, "Grüße, café");
  near(inserts[0].args.maxWidth, 512, 0.5, "the width up to the right edge");
  await save(host);
  assert.match(run("pdftotext", [path, "-"]), /Grüße, café/);
  const placed = words(path).find((word) => word.text === "Grüße,");
  assert.ok(placed, JSON.stringify(words(path)));
  near(placed.x, 100, 3, "left edge at the click");
  near(placed.top, 200, 3, "top at the click");
  await page.screenshot({ path: artifact("text-typed.png") });
  assert.deepEqual(w.problems, []);
});

test("a paragraph edit changes that block only and one undo restores it; unchanged text sends nothing", async (t) => {
  const w = await world(t, "para.pdf", {}, ["edit_text_block", "undo"]);
  if (!w) return;
  const { page, host, path } = w;
  const before = run("pdftotext", ["-layout", path, "-"]);
  await chooseTool(page, "Edit Object");
  await page.locator("[data-block]").first().waitFor();
  const blocks = await page.locator("[data-block]").count();
  assert.ok(blocks >= 2, `blocks: ${blocks}`);
  // The second block is the line under the box: "Page 1 of the browser test document."
  const target = page.locator("[data-block]").nth(1);
  assert.match(await target.getAttribute("title"), /Page 1 of the browser test document/);
  // Double-clicked at the start of "1", the caret lands before it (offset 5 of "Page 1 of ...").
  const targetBox = await target.boundingBox();
  const pageWord = words(path).find((word) => word.text === "Page");
  const one = words(path).find((word) => word.text === "1" && word.top > 300);
  await target.dblclick({ position: { x: (one.x - pageWord.x) * s + 1, y: targetBox.height / 2 } });
  const editor = page.getByTestId("paragraph-editor");
  await editor.waitFor();
  assert.equal(await editor.evaluate((area) => area.selectionStart), 5);
  await editor.press("Control+Enter");
  await editor.waitFor({ state: "detached" });
  assert.ok(!commands(await host.log()).includes("edit_text_block"), "unchanged text sends nothing");
  await page.getByRole("button", { name: "Fit", exact: true }).click();
  await target.dblclick();
  await editor.waitFor();
  await editor.fill("Page 1 of the edited test document.");
  await editor.press("Control+Enter");
  await toast(page, "Paragraph updated");
  const edit = (await host.log()).calls.find((c) => c.cmd === "edit_text_block").args;
  assert.equal(edit.mode, "fit");
  assert.deepEqual(edit.oldLineTexts, ["Page 1 of the browser test document."]);
  await save(host);
  const after = run("pdftotext", [path, "-"]);
  assert.match(after, /Page 1 of the edited test document\./);
  assert.match(after, /Velora test page/);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+z");
  await page.waitForTimeout(500);
  await save(host);
  assert.equal(run("pdftotext", ["-layout", path, "-"]), before);
});

test("staged line edits: page 3's commit on leaving it, page 4's before the save; one line twice sends the last text", async (t) => {
  const w = await world(t, "lines.pdf", { pages: 5, heading: (i) => `Heading of page ${i + 1}` }, ["commit_line_edits"]);
  if (!w) return;
  const { page, host, path } = w;
  const goTo = async (index) => {
    await page.getByTestId("page-number").click();
    await page.getByTestId("page-input").fill(String(index + 1));
    await page.getByTestId("page-input").press("Enter");
    await page.locator(`[data-testid=page-image][data-page='${index}']`).waitFor();
  };
  await chooseTool(page, "Edit Object");
  await page.getByRole("button", { name: "Line", exact: true }).click();
  const stageLine = async (lineIndex, text) => {
    const line = page.locator(`[data-line='${lineIndex}']`);
    await line.dblclick();
    const editor = page.getByTestId("line-editor");
    await editor.waitFor();
    await page.keyboard.press("Control+a");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
    await editor.waitFor({ state: "detached" });
  };
  await goTo(2);
  await page.locator("[data-line]").first().waitFor();
  await stageLine(0, "First try");
  await stageLine(0, "Third page heading");
  await stageLine(1, "Third page body.");
  await goTo(3);
  const log = await waitForLog(host, (l) => commands(l).includes("commit_line_edits"), "the commit of page 3");
  const commits = log.calls.filter((c) => c.cmd === "commit_line_edits");
  assert.deepEqual(commits.map((c) => c.args.pageIndex), [2]);
  assert.deepEqual(commits[0].args.edits.map((e) => e.new_text), ["Third page heading", "Third page body."]);
  await page.locator("[data-line]").first().waitFor();
  await stageLine(0, "Fourth page heading");
  await page.getByTestId("pending-count").filter({ hasText: "1 pending" }).waitFor();
  await page.keyboard.press("Control+s");
  await waitForLog(host, (l) => l.calls.some((c) => c.cmd === "save_pdf"), "the save");
  await page.waitForTimeout(500);
  const saved = run("pdftotext", [path, "-"]);
  assert.match(saved, /Third page heading/);
  assert.match(saved, /Third page body\./);
  assert.match(saved, /Fourth page heading/);
  const order = commands(await host.log());
  assert.ok(order.lastIndexOf("commit_line_edits") < order.indexOf("save_pdf"), "committed before the save");
});

test("select: a click selects a run, mod+C copies it, a 40 px drag moves it 40 / s pt the way the pointer went", async (t) => {
  const w = await world(t, "select.pdf", {}, ["move_text_overlay"]);
  if (!w) return;
  const { page, host, path, context } = w;
  await context.grantPermissions(["clipboard-read", "clipboard-write"]);
  await chooseTool(page, "Select");
  await page.locator("[data-run]").first().waitFor();
  const index = await page.locator("[data-run][title*='Velora test page']").getAttribute("data-run");
  const heading = page.locator(`[data-run='${index}']`);
  await heading.click();
  await page.locator("[data-run][data-selected]").waitFor();
  await page.keyboard.press("Control+c");
  await toast(page, "Text copied");
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "Velora test page");
  const box = await heading.boundingBox();
  await page.mouse.move(box.x + 20, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 40, box.y + box.height / 2);
  await page.mouse.move(box.x + 60, box.y + box.height / 2);
  await page.mouse.up();
  await toast(page, "Text moved");
  await save(host);
  const moved = words(path).find((word) => word.text === "Velora");
  near(moved.x, 72 + 40 / s, 2, "moved right by 40 / s");
});

test("restyling a Times run to bold writes Times-Bold in one undo step", async (t) => {
  const w = await world(t, "times.pdf", { baseFont: "Times-Roman" }, ["edit_text", "insert_text_at", "undo"]);
  if (!w) return;
  const { page, host, path } = w;
  await chooseTool(page, "Select");
  const heading = page.locator("[data-run][title*='Velora test page']");
  await heading.click();
  await page.locator("[data-run][data-selected]").waitFor();
  assert.equal(await page.getByLabel("Font family").inputValue(), "Times");
  assert.equal(await page.getByLabel("Font size").inputValue(), "28");
  await page.getByTitle("Bold").click();
  await toast(page, "Text reformatted");
  const inserted = (await host.log()).calls.find((c) => c.cmd === "insert_text_at").args;
  assert.equal(inserted.fontName, "Times-Bold");
  await save(host);
  assert.match(run("pdffonts", [path]), /Times-Bold/);
  const restyled = run("pdftotext", [path, "-"]);
  assert.match(restyled, /Velora test page/);
  // Blanking the run touched no other text, not even words it shares.
  assert.match(restyled, /Page 1 of the browser test document\./);
  await page.keyboard.press("Control+z");
  await page.waitForTimeout(400);
  await save(host);
  assert.doesNotMatch(run("pdffonts", [path]), /Times-Bold/);
  assert.match(run("pdftotext", [path, "-"]), /Velora test page/);
});

test("a staged edit goes with its tab: switching saves it into A, never B; closing with one asks about unsaved changes", async (t) => {
  const w = await world(t, "a.pdf", { heading: "Heading of A" }, ["commit_line_edits", "switch_tab"]);
  if (!w) return;
  const { page, host, path, dir } = w;
  const other = writePdf(join(dir, "b.pdf"), { heading: "Heading of B" });
  await chooseTool(page, "Edit Object");
  await page.getByRole("button", { name: "Line", exact: true }).click();
  const stageFirstLine = async (text) => {
    await page.locator("[data-line='0']").dblclick();
    await page.getByTestId("line-editor").waitFor();
    await page.keyboard.press("Control+a");
    await page.keyboard.type(text);
    await page.keyboard.press("Enter");
    await page.getByTestId("pending-count").waitFor();
  };
  await stageFirstLine("Edited in A");
  await handOver(host, other);
  await page.getByTestId("title-file").filter({ hasText: "b.pdf" }).waitFor();
  await save(host);
  assert.doesNotMatch(run("pdftotext", [other, "-"]), /Edited in A/);
  assert.match(run("pdftotext", [other, "-"]), /Heading of B/);
  await page.getByTestId("tab-strip").getByRole("button", { name: "a.pdf", exact: true }).click();
  await page.getByTestId("title-file").filter({ hasText: "a.pdf" }).waitFor();
  await save(host);
  assert.match(run("pdftotext", [path, "-"]), /Edited in A/);
  // A staged edit makes closing ask.
  await chooseTool(page, "Edit Object");
  await page.getByRole("button", { name: "Line", exact: true }).click();
  await stageFirstLine("Edited again");
  await page.keyboard.press("Control+w");
  await page.getByText("Save changes to \"a.pdf\"?").waitFor();
});

test("a scanned page shows the notice; Make Editable runs OCR and fetches the text again (answers scripted)", async (t) => {
  const w = await world(t, "scan.pdf", { scannedFirstPage: true });
  if (!w) return;
  const { page } = w;
  const asked = [];
  // The two OCR commands answer from the test; every other call reaches the host.
  await page.route("**/ipc/invoke", async (route) => {
    const { cmd } = JSON.parse(route.request().postData());
    asked.push(cmd);
    if (cmd === "is_scanned_page") return route.fulfill({ json: { ok: true } });
    if (cmd === "ocr_page_for_editing") return route.fulfill({ json: { ok: 3 } });
    return route.continue();
  });
  await chooseTool(page, "Edit Object");
  const notice = page.getByTestId("scanned-notice");
  await notice.waitFor();
  assert.match(await notice.textContent(), /This page appears to be scanned/);
  const spansBefore = asked.filter((c) => c === "get_text_spans").length;
  await notice.getByRole("button", { name: "Make Editable" }).click();
  await toast(page, "OCR complete — 3 text regions detected");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.ok(asked.filter((c) => c === "get_text_spans").length > spansBefore, "the text is fetched again");
});

test("a page of 5,000 runs: its text is asked once for the trigger and every run gets its box", async (t) => {
  const w = await world(t, "dense.pdf", { runs: 5000 });
  if (!w) return;
  const { page, host } = w;
  await chooseTool(page, "Select");
  await page.waitForFunction(() => document.querySelectorAll("[data-run]").length >= 5000, null, { timeout: 30_000 });
  // How long the boxes took once the last text list had arrived (reported, not asserted).
  const drawnAt = await page.evaluate(() => performance.now());
  const arrived = await page.evaluate(() => Math.max(...performance.getEntriesByType("resource")
    .filter((e) => e.name.includes("invoke")).map((e) => e.responseEnd)));
  console.log(`# 5,000 run boxes drawn within ${Math.round(drawnAt - arrived)} ms of the text's arrival`);
  await page.waitForTimeout(300);
  const asked = (await host.log()).calls.filter((c) => c.cmd === "get_text_spans");
  assert.equal(asked.length, 1);
});

test("the Edit Object toolbar stays under a dialog opened over the page", async (t) => {
  const w = await world(t, "under.pdf", {}, ["get_text_blocks", "get_text_lines"]);
  if (!w) return;
  const { page } = w;
  await chooseTool(page, "Edit Object");
  const toolbar = page.getByTestId("edit-toolbar");
  await toolbar.waitFor();
  const box = await toolbar.boundingBox();
  // Its left end: the page runs wider than the window, so its middle may be off screen.
  const at = [box.x + 4, box.y + box.height / 2];
  assert.ok(at[0] < page.viewportSize().width, "the toolbar starts inside the window");
  assert.equal(await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest("[data-testid=edit-toolbar]"), at),
    true, "before the dialog the point reaches the toolbar");
  await page.keyboard.press("Control+Shift+P");
  await page.keyboard.type("settings");
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Settings" }).waitFor();
  // What a click there would reach: the dialog's overlay, never the toolbar.
  const topmost = await page.evaluate(([x, y]) => {
    const hit = document.elementFromPoint(x, y);
    return hit?.closest("[data-testid=edit-toolbar]") ? "toolbar" : "other";
  }, at);
  assert.equal(topmost, "other", "the page's toolbar draws over the dialog");
  await page.screenshot({ path: artifact("text-toolbar-under-dialog.png") });
  assert.deepEqual(w.problems, []);
});

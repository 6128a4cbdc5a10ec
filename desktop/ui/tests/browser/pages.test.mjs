// Organising pages against the real backend: the insert, organise, split,
// labels and extract dialogs and the sidebar's thumbnails, each result saved
// or written by the backend and read back with pdftotext, pdfinfo and qpdf.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog,
} from "./harness.mjs";

const WORDS = ["Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"];
const heading = (i) => WORDS[i] ?? `Page${i + 1}`;
const PAGE_COMMANDS = [
  "open_pdf_progressive", "get_tabs", "render_thumbnail", "insert_blank_page", "insert_pdf_pages", "remove_page",
  "reorder_pages", "move_page", "rotate_page", "extract_pages", "split_pdf", "split_pdf_every",
  "split_pdf_all_pages", "set_page_labels", "save_pdf_and_wait", "begin_undo_group", "end_undo_group", "undo",
];

function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8" });
  if (result.error) throw new Error(`${program} is needed by this test: ${result.error.message}`);
  return result;
}

/** The heading of every page of a file ("" for a page without text), by pdftotext. */
function headings(path) {
  const result = run("pdftotext", ["-layout", path, "-"]);
  assert.equal(result.status, 0, result.stderr);
  const pages = result.stdout.split("\f");
  pages.pop(); // after the last page's form feed
  return pages.map((text) => text.trim().split(/\s+/)[0] ?? "");
}

function qpdfCheck(path) {
  const result = run("qpdf", ["--check", path]);
  assert.equal(result.status, 0, `qpdf --check ${path}: ${result.stdout}${result.stderr}`);
}

function qpdfJson(path, key) {
  const result = run("qpdf", ["--json", `--json-key=${key}`, path]);
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout)[key];
}

/** Per page of a file: [width, height, rotation], by pdfinfo. */
function pageGeometry(path) {
  const result = run("pdfinfo", ["-f", "1", "-l", "100000", path]);
  assert.equal(result.status, 0, result.stderr);
  const sizes = [...result.stdout.matchAll(/Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)/g)].map((m) => [+m[1], +m[2]]);
  const turns = [...result.stdout.matchAll(/Page\s+\d+ rot:\s+(\d+)/g)].map((m) => +m[1]);
  return sizes.map(([w, h], i) => [w, h, turns[i]]);
}

const count = (log, cmd) => commands(log).filter((c) => c === cmd).length;
const toast = (page, text) => page.getByRole("status").filter({ hasText: text });

/** A host and page with a file of `pages` pages (headings Alpha, Bravo, ...) opened. */
async function opened(t, options = {}) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, PAGE_COMMANDS))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const doc = writePdf(join(dir, "doc.pdf"), { pages: 5, heading, ...options });
  await handOver(host, doc);
  await page.getByTestId("title-file").waitFor();
  const save = async (name) => {
    const path = join(dir, name);
    const reply = await host.invoke("save_pdf_and_wait", { path });
    assert.ok(!("error" in reply), reply.error);
    return path;
  };
  const pageCount = async () => (await host.invoke("get_doc_info")).ok.page_count;
  return { host, page, problems, dir, doc, save, pageCount };
}

async function ribbon(page, tab, button) {
  await page.getByRole("tab", { name: tab }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: button, exact: true }).click();
}

test("insert pages: the position table, a page list from a file, and the refusals", async (t) => {
  const world = await opened(t);
  if (!world) return;
  const { page, host, dir, save, problems } = world;
  const source = writePdf(join(dir, "source.pdf"), { pages: 3, heading: (i) => ["Xray", "Yankee", "Zulu"][i] });
  const dialog = page.getByRole("dialog", { name: "Insert Pages" });
  const alerts = [];
  page.on("dialog", (box) => {
    alerts.push(box.message());
    void box.accept();
  });
  const insert = async ({ file = null, list = "", location, anchor }) => {
    await ribbon(page, "Page Layout", "Insert");
    await dialog.getByLabel(file ? "From File..." : "Blank Page").check();
    if (file) {
      await host.scriptDialogs({ open: [file] });
      await dialog.getByRole("button", { name: "Browse..." }).click();
      await dialog.getByLabel("File to insert").and(page.locator(`[value="${file}"]`)).waitFor();
      await dialog.getByLabel("Pages to insert").fill(list);
    }
    await dialog.getByLabel("Location").selectOption(location);
    await dialog.getByLabel("Page", { exact: true }).selectOption(anchor);
    await dialog.getByRole("button", { name: "Insert", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
  };

  // No file chosen yet: a message, nothing sent.
  await ribbon(page, "Page Layout", "Insert");
  await dialog.getByLabel("From File...").check();
  await dialog.getByRole("button", { name: "Insert", exact: true }).click();
  await dialog.getByRole("button", { name: "Cancel" }).click();

  await insert({ location: "after", anchor: "last" });
  await toast(page, "Inserted blank page at position 6").waitFor();
  await insert({ location: "before", anchor: "first" });
  await toast(page, "Inserted blank page at position 1").waitFor();
  await insert({ file: source, list: "3-1, 0, 2, 2", location: "before", anchor: "first" });
  await toast(page, "Inserted PDF pages at position 1").waitFor();
  await insert({ file: source, list: "", location: "after", anchor: "last" });
  await toast(page, "Inserted PDF pages at position 9").waitFor();
  const calls = (await host.log()).calls;
  assert.deepEqual(calls.filter((c) => c.cmd === "insert_blank_page").map((c) => c.args.position), [5, 0]);
  assert.deepEqual(calls.filter((c) => c.cmd === "insert_pdf_pages").map((c) => [c.args.position, c.args.indices]),
    [[0, [1]], [8, []]]);

  const saved = await save("inserted.pdf");
  qpdfCheck(saved);
  assert.deepEqual(headings(saved),
    ["Yankee", "", "Alpha", "Bravo", "Charlie", "Delta", "Echo", "", "Xray", "Yankee", "Zulu"]);

  // The choices stay between openings; a list past the cap: a message, nothing sent.
  await ribbon(page, "Page Layout", "Insert");
  assert.equal(await dialog.getByLabel("File to insert").inputValue(), source);
  await dialog.getByLabel("Pages to insert").fill("1-999999999");
  await dialog.getByRole("button", { name: "Insert", exact: true }).click();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual(alerts, ["Please select a PDF file to insert.", "Invalid page selection"]);
  assert.equal(count(await host.log(), "insert_pdf_pages"), 2);
  assert.deepEqual(problems, []);
});

async function openOrganize(page) {
  await ribbon(page, "Page Layout", "Organize");
  const dialog = page.getByRole("dialog", { name: "Organize Pages" });
  await dialog.waitFor();
  return dialog;
}

const tile = (page, index) => page.locator(`[data-testid=organize-tile][data-index="${index}"]`);
const selectedTiles = (page) => page.locator("[data-testid=organize-tile][data-selected]")
  .evaluateAll((tiles) => tiles.map((t) => Number(t.dataset.index)));

/** Drags a tile onto another, in the left (before) or right (after) half of it. */
async function dragTile(page, from, onto, side) {
  const box = await tile(page, onto).boundingBox();
  await tile(page, from).dragTo(tile(page, onto), {
    targetPosition: { x: side === "before" ? 10 : box.width - 10, y: box.height / 2 },
  });
}

test("organise by mouse: drag, ranges, refusal, delete with one undo, double Delete", async (t) => {
  const world = await opened(t);
  if (!world) return;
  const { page, host, save, pageCount, problems } = world;
  const confirms = [];
  page.on("dialog", (box) => {
    confirms.push(box.message());
    void box.accept();
  });
  const dialog = await openOrganize(page);
  await tile(page, 1).click();
  await tile(page, 2).click({ modifiers: ["Control"] });
  await dragTile(page, 1, 0, "before");
  await toast(page, "Moved 2 pages").waitFor();
  await dialog.getByText("5 pages • 2 selected").waitFor();
  assert.deepEqual(await selectedTiles(page), [0, 1]);
  assert.deepEqual(headings(await save("moved.pdf")), ["Bravo", "Charlie", "Alpha", "Delta", "Echo"]);

  // Right after themselves: nothing sent.
  await dragTile(page, 0, 1, "after");
  await dragTile(page, 1, 2, "before");
  assert.equal(count(await host.log(), "reorder_pages"), 1);

  await tile(page, 1).click();
  await tile(page, 3).click({ modifiers: ["Shift"] });
  assert.deepEqual(await selectedTiles(page), [1, 2, 3]);

  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await toast(page, "Cannot delete all pages from the document").waitFor();
  assert.deepEqual(confirms, []);

  // Three of five, with Delete pressed twice: one confirmation, three removals, one undo step.
  await tile(page, 0).click();
  await tile(page, 2).click({ modifiers: ["Shift"] });
  await page.keyboard.press("Delete");
  await page.keyboard.press("Delete");
  await toast(page, "Deleted 3 pages").waitFor();
  await dialog.getByText("2 pages", { exact: true }).waitFor();
  assert.deepEqual(confirms, ["Delete 3 pages? This can be undone with Ctrl+Z."]);
  assert.equal(count(await host.log(), "remove_page"), 3);
  assert.equal(await tile(page, 2).count(), 0);
  await page.keyboard.press("Control+z");
  await dialog.getByText("5 pages", { exact: true }).waitFor();
  assert.equal(await tile(page, 4).count(), 1, "the grid was rebuilt after the undo");
  assert.equal(await pageCount(), 5);
  assert.deepEqual(headings(await save("undone.pdf")), ["Bravo", "Charlie", "Alpha", "Delta", "Echo"]);
  assert.equal(count(await host.log(), "reorder_pages"), 1, "the drops after themselves sent nothing");
  await tile(page, 4).locator("img").waitFor();
  await page.screenshot({ path: artifact("pages-organize.png") });
  assert.deepEqual(problems, []);
});

test("organise toolbar: insert blank after the selection, rotate left, extract and remove", async (t) => {
  const world = await opened(t, { pages: 6, size: [500, 800] });
  if (!world) return;
  const { page, host, dir, save, problems } = world;
  const dialog = await openOrganize(page);
  await tile(page, 3).click();
  await tile(page, 5).click({ modifiers: ["Control"] });
  await dialog.getByRole("button", { name: "Insert Blank" }).click();
  await toast(page, "Blank page inserted at position 7").waitFor();
  assert.deepEqual(await selectedTiles(page), [6]);
  let saved = await save("blank.pdf");
  assert.deepEqual(pageGeometry(saved)[6], [500, 800, 0]);
  assert.equal(headings(saved)[6], "");

  await tile(page, 0).click();
  await tile(page, 2).click({ modifiers: ["Shift"] });
  await dialog.getByRole("button", { name: "Rotate Left" }).click();
  await toast(page, "Rotated 3 pages").waitFor();
  saved = await save("rotated.pdf");
  assert.deepEqual(pageGeometry(saved).map((g) => g[2]), [270, 270, 270, 0, 0, 0, 0]);

  // Extract + Remove of pages 2 and 4: the new file holds them, the document loses them.
  const target = join(dir, "taken.pdf");
  await tile(page, 1).click();
  await tile(page, 3).click({ modifiers: ["Control"] });
  await host.scriptDialogs({ save: [target] });
  await dialog.getByRole("button", { name: "Extract + Remove" }).click();
  await toast(page, "Extracted 2 pages and removed from document").waitFor();
  qpdfCheck(target);
  assert.deepEqual(headings(target), ["Bravo", "Delta"]);
  saved = await save("after-extract.pdf");
  qpdfCheck(saved);
  assert.deepEqual(headings(saved), ["Alpha", "Charlie", "Echo", "Foxtrot", ""]);
  await dialog.getByText("5 pages", { exact: true }).waitFor();

  // The open document's own file is refused as a target, and nothing is written.
  await tile(page, 0).click();
  await host.scriptDialogs({ save: [(await host.invoke("get_doc_info")).ok.file_path] });
  await dialog.getByRole("button", { name: "Extract", exact: true }).click();
  await toast(page, "Extract failed: choose a file other than the open document").waitFor();
  assert.equal(count(await host.log(), "extract_pages"), 1);
  assert.deepEqual(problems, []);
});

test("a drag in the grid keeps the outline, the field and the page labels with their pages", async (t) => {
  const world = await opened(t, {
    pages: 3, outline: [{ title: "First", page: 0 }, { title: "Third", page: 2 }], field: { name: "Name", page: 1 },
    labels: "<< /S /R /St 3 >>",
  });
  if (!world) return;
  const { page, save } = world;
  await openOrganize(page);
  await tile(page, 2).click();
  await dragTile(page, 2, 0, "before");
  await toast(page, "Moved 1 page").waitFor();
  const saved = await save("reordered.pdf");
  qpdfCheck(saved);
  assert.deepEqual(headings(saved), ["Charlie", "Alpha", "Bravo"]);
  const outline = qpdfJson(saved, "outlines").map((item) => [item.title, item.destpageposfrom1]);
  const fields = qpdfJson(saved, "acroform").fields.map((field) => [field.fullname, field.pageposfrom1]);
  const labels = qpdfJson(saved, "pagelabels").map((entry) => [entry.index, entry.label]);
  console.log(`after a reorder: outline ${JSON.stringify(outline)}, fields ${JSON.stringify(fields)}, ` +
    `labels ${JSON.stringify(labels)}`);
  assert.deepEqual(outline, [["First", 2], ["Third", 1]]);
  assert.deepEqual(fields, [["Name", 3]]);
  assert.deepEqual(labels, [[0, { "/S": "/R", "/St": 3 }]]);
});

test("split after a page, every N pages and into single pages; the document stays whole", async (t) => {
  const world = await opened(t);
  if (!world) return;
  const { page, host, dir, doc, pageCount, problems } = world;
  const dialog = page.getByRole("dialog", { name: "Split PDF" });
  const split = async (mode, fill) => {
    await ribbon(page, "Page Layout", "Split");
    await dialog.getByRole("radio", { name: mode }).check();
    if (fill) await dialog.getByRole("spinbutton", { name: fill[0] }).fill(fill[1]);
    await dialog.getByRole("button", { name: "Split", exact: true }).click();
  };

  await split("Split after page", ["Split after page", "5"]);
  await toast(page, "Choose a page between 1 and 4").waitFor();
  await host.scriptDialogs({ save: [doc] });
  await dialog.getByRole("spinbutton", { name: "Split after page" }).fill("2");
  await dialog.getByRole("button", { name: "Split", exact: true }).click();
  await toast(page, "Split failed: choose a file other than the open document").waitFor();
  assert.equal(count(await host.log(), "split_pdf"), 0);
  assert.deepEqual(headings(doc), ["Alpha", "Bravo", "Charlie", "Delta", "Echo"]);

  const tail = join(dir, "tail.pdf");
  await host.scriptDialogs({ save: [tail] });
  await dialog.getByRole("button", { name: "Split", exact: true }).click();
  await toast(page, "Saved 3 pages (pages 3–5) to a new file. The open document is unchanged.").waitFor();
  await dialog.waitFor({ state: "detached" });
  qpdfCheck(tail);
  assert.deepEqual(headings(tail), ["Charlie", "Delta", "Echo"]);
  assert.equal(await pageCount(), 5);

  const chunks = tempDir(t);
  await host.scriptDialogs({ open: [chunks] });
  await split("Split every N pages", ["Pages per file", "2"]);
  await toast(page, "Created 3 PDF files").waitFor();
  const singles = tempDir(t);
  await host.scriptDialogs({ open: [singles] });
  await split("Split into single pages");
  await toast(page, "Created 5 single-page PDFs").waitFor();
  const files = (folder) => readdirSync(folder).sort().map((name) => join(folder, name));
  assert.deepEqual(files(chunks).map(headings), [["Alpha", "Bravo"], ["Charlie", "Delta"], ["Echo"]]);
  assert.deepEqual(files(singles).map(headings), WORDS.slice(0, 5).map((word) => [word]));
  for (const file of [...files(chunks), ...files(singles)]) qpdfCheck(file);
  assert.equal(await pageCount(), 5);
  assert.deepEqual(problems, []);
});

test("split is disabled on one page; page labels reach the file", async (t) => {
  const world = await opened(t, { pages: 1 });
  if (!world) return;
  const { page, save } = world;
  await page.getByRole("tab", { name: "Page Layout" }).click();
  assert.equal(await page.getByTestId("ribbon-panel").getByRole("button", { name: "Split", exact: true }).isDisabled(),
    true);
  await ribbon(page, "Page Layout", "Page Labels");
  const dialog = page.getByRole("dialog", { name: "Page Labels" });
  await dialog.getByLabel("Start at").fill("5");
  await dialog.getByLabel("Style").selectOption("r");
  await dialog.getByRole("button", { name: "Apply" }).click();
  await toast(page, "Page labels applied").waitFor();
  await dialog.waitFor({ state: "detached" });
  const labels = qpdfJson(await save("labelled.pdf"), "pagelabels");
  assert.deepEqual(labels, [{ index: 0, label: { "/S": "/r", "/St": 5 } }]);
});

test("extract pages: a range from 0, a list that names nothing, and deletion in one step", async (t) => {
  const world = await opened(t);
  if (!world) return;
  const { page, host, dir, save, pageCount, problems } = world;
  const dialog = page.getByRole("dialog", { name: "Extract Pages" });
  const extract = async (text, target, remove = false) => {
    await ribbon(page, "Page Layout", "Extract");
    await dialog.getByLabel("Pages to extract").fill(text);
    if (remove) await dialog.getByLabel("Delete the pages after extraction").check();
    if (target) await host.scriptDialogs({ save: [target] });
    await dialog.getByRole("button", { name: "Extract & Save As PDF" }).click();
  };

  await extract("abc");
  await toast(page, "Invalid page selection").waitFor();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  const first = join(dir, "first.pdf");
  await extract("0-2", first);
  await toast(page, "Extracted 2 pages successfully").waitFor();
  assert.deepEqual(headings(first), ["Alpha", "Bravo"]);

  // Shown on the last page, pages 4 and 5 extracted and deleted: page 3 is shown.
  await page.keyboard.press("Control+End");
  await page.locator("[data-testid=page-image][data-page='4']").waitFor();
  const tail = join(dir, "tail.pdf");
  await extract("4-5", tail, true);
  await toast(page, "Extracted and deleted 2 pages").waitFor();
  assert.deepEqual(headings(tail), ["Delta", "Echo"]);
  assert.equal(await pageCount(), 3);
  assert.equal(await page.getByTestId("page-number").textContent(), "3");
  await page.keyboard.press("Control+z");
  await page.getByTestId("page-count").getByText("5").waitFor();
  assert.deepEqual(headings(await save("restored.pdf")), ["Alpha", "Bravo", "Charlie", "Delta", "Echo"]);
  assert.deepEqual(problems, []);
});

const rows = (page) => page.locator("[data-testid=thumbnail-row]")
  .evaluateAll((list) => list.map((row) => Number(row.dataset.index)));
const thumbnailCalls = async (host) =>
  (await host.log()).calls.filter((c) => c.cmd === "render_thumbnail").map((c) => c.args.pageIndex);

test("sidebar thumbnails: one request per page, a drop moves the page and keeps the shown one", async (t) => {
  const world = await opened(t, { pages: 5 });
  if (!world) return;
  const { page, host, save, problems } = world;
  await page.setViewportSize({ width: 1280, height: 1400 }); // rows 1 to 4 in view together
  await page.locator("[data-testid=thumbnail-row] img").nth(4).waitFor();
  assert.deepEqual((await thumbnailCalls(host)).sort(), [0, 1, 2, 3, 4]);
  const row = (index) => page.locator(`[data-testid=thumbnail-row][data-index="${index}"]`);
  await row(1).dragTo(row(1)); // a drop on itself, which the mouse also makes a click
  await page.getByTestId("page-number").getByText("2").waitFor();
  await row(2).locator("button").click();
  await page.locator("[data-testid=page-image][data-page='2']").waitFor();
  await row(0).dragTo(row(3));
  // Page 3 stays shown, now as page 2, redrawn after the move along with every thumbnail.
  const log = await waitForLog(host, (l) => commands(l).slice(commands(l).indexOf("move_page")).includes("render_page"),
    "the page drawn after the move");
  const after = log.calls.slice(commands(log).indexOf("move_page"));
  assert.deepEqual(after.filter((c) => c.cmd === "render_page").map((c) => c.args.pageIndex), [1]);
  assert.equal(await page.getByTestId("page-number").textContent(), "2");
  const moves = log.calls.filter((c) => c.cmd === "move_page").map((c) => c.args);
  assert.deepEqual(moves, [{ fromIndex: 0, toIndex: 3 }]);
  assert.deepEqual(headings(await save("moved.pdf")), ["Bravo", "Charlie", "Delta", "Alpha", "Echo"]);
  await waitForLog(host, (l) => l.calls.slice(commands(l).indexOf("move_page"))
    .filter((c) => c.cmd === "render_thumbnail").length === 5, "every thumbnail asked again");
  await page.locator("[data-testid=thumbnail-row] img").nth(4).waitFor();
  await page.screenshot({ path: artifact("pages-sidebar.png") });
  assert.deepEqual(problems, []);
});

test("long documents: the sidebar keeps few rows and the organise grid asks only near the view", async (t) => {
  const world = await opened(t, { pages: 500, size: [200, 200] });
  if (!world) return;
  const { page, host, problems } = world;
  const list = page.getByTestId("thumbnail-list");
  await page.locator("[data-testid=thumbnail-row] img").first().waitFor();
  const view = await list.evaluate((element) => element.clientHeight);
  const visible = Math.ceil(view / 260) + 1;
  assert.ok((await rows(page)).length <= visible + 7, `rows ${await rows(page)}`);
  await list.evaluate((element) => element.scrollTo({ top: 250 * 260 }));
  await page.locator("[data-testid=thumbnail-row][data-index='250']").waitFor();
  const middle = await rows(page);
  assert.ok(middle.length <= visible + 7 && Math.min(...middle) >= 247, `rows ${middle}`);
  await page.waitForTimeout(300);
  const asked = await thumbnailCalls(host);
  assert.ok(asked.length <= 2 * (visible + 7) + 21, `${asked.length} thumbnails asked`);

  // The grid on 2,000 pages: previews only for tiles within 200 px of the view, once each.
  const big = writePdf(join(world.dir, "big.pdf"), { pages: 2000, size: [100, 100] });
  await handOver(host, big);
  await page.getByTestId("page-count").getByText("2000").waitFor();
  const before = (await thumbnailCalls(host)).length;
  const started = Date.now();
  const dialog = await openOrganize(page);
  await tile(page, 0).locator("img").waitFor();
  console.log(`organise on 2,000 pages: first preview after ${Date.now() - started} ms`);
  await page.waitForTimeout(300);
  const near = await page.getByTestId("organize-grid").evaluate((grid) => {
    const view = grid.getBoundingClientRect();
    return [...grid.querySelectorAll("[data-testid=organize-tile]")].filter((element) => {
      const box = element.getBoundingClientRect();
      return box.bottom >= view.top - 200 && box.top <= view.bottom + 200;
    }).length;
  });
  const gridAsked = (await thumbnailCalls(host)).slice(before);
  const sidebarRows = (await rows(page)).length;
  assert.ok(near > 0 && gridAsked.length <= near + sidebarRows, `${gridAsked.length} asked for ${near} near tiles`);
  assert.ok(gridAsked.length < 100, `${gridAsked.length} previews asked`);
  await dialog.getByRole("button", { name: "Done" }).click();
  assert.deepEqual(problems, []);
});

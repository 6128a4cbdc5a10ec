// Find and replace against the real backend: mod+F opens the dialog, the
// hits of every page are listed as text with their page and become the page
// view's highlights over the matched words as pdftotext -bbox boxes them
// (Escape keeps them, × clears them), replace-all and redact-all change
// every page, as pdftotext reads the saved file.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, commands, needsCommands, openApp, openBrowser, startHost, tempDir, handOver, waitForLog } from "./harness.mjs";

function pdftotext(path) {
  const result = spawnSync("pdftotext", [path, "-"], { encoding: "utf8" });
  if (result.error) throw new Error(`pdftotext is needed by this test: ${result.error.message}`);
  return result.stdout;
}

/** pdftotext -bbox's box, in points from the top left, around the given words of one page (from 1). */
function wordsBox(path, page, wanted) {
  const result = spawnSync("pdftotext", ["-bbox", "-f", String(page), "-l", String(page), path, "-"], { encoding: "utf8" });
  if (result.error) throw new Error(`pdftotext is needed by this test: ${result.error.message}`);
  const words = [...result.stdout.matchAll(/<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)<\/word>/g)]
    .filter((m) => wanted.includes(m[5])).map((m) => m.slice(1, 5).map(Number));
  assert.equal(words.length, wanted.length, `${wanted} on page ${page}`);
  return [Math.min(...words.map((w) => w[0])), Math.min(...words.map((w) => w[1])),
    Math.max(...words.map((w) => w[2])), Math.max(...words.map((w) => w[3]))];
}

/** The shown page's one drawn hit, in points from the page's top left (a page of 612 points across). */
async function shownHitBox(page) {
  const image = await page.getByTestId("page-image").boundingBox();
  const hit = await page.getByTestId("search-hit").boundingBox();
  const s = image.width / 612;
  return [(hit.x - image.x) / s, (hit.y - image.y) / s, (hit.x + hit.width - image.x) / s, (hit.y + hit.height - image.y) / s];
}

function assertWithin(ours, theirs, points, label) {
  ours.forEach((v, i) => assert.ok(Math.abs(v - theirs[i]) <= points, `${label}: ${ours} against ${theirs}`));
}

async function opened(t, pdf) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_tabs", "search_text", "replace_all_text",
    "redact_all_matches", "save_pdf_and_wait", "undo"]))) return null;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  const path = writePdf(join(dir, "find.pdf"), pdf);
  await handOver(host, path);
  await page.getByTestId("title-file").waitFor();
  const save = async (name) => {
    const path = join(dir, name);
    const reply = await host.invoke("save_pdf_and_wait", { path });
    assert.ok(!("error" in reply), JSON.stringify(reply));
    return pdftotext(path);
  };
  return { page, host, problems, save, path };
}

const toast = (page, text) => page.getByRole("status").filter({ hasText: text }).last();
const highlights = async (page) => Number(await page.locator("[data-search-highlights]").getAttribute("data-search-highlights"));

test("find lists every page's hits as text, Escape keeps the highlights and × clears them", async (t) => {
  const world = await opened(t, { pages: 3, heading: "<img src=x onerror=alert(1)> notes" });
  if (!world) return;
  const { page, host, problems, path } = world;
  await page.keyboard.press("Control+f");
  const dialog = page.getByRole("dialog", { name: "Find & Replace" });
  const field = dialog.getByPlaceholder("Find...");
  assert.equal(await field.evaluate((input) => input === document.activeElement), true);
  await dialog.getByRole("button", { name: "Find", exact: true }).click();
  assert.equal(commands(await host.log()).includes("search_text"), false, "a blank query sends nothing");

  await field.fill("BROWSER TEST");
  await page.keyboard.press("Enter");
  await dialog.getByText("3 Results Found").waitFor();
  const rows = await dialog.getByRole("list", { name: "Matches" }).getByRole("button").allTextContents();
  assert.deepEqual(rows.map((row) => row.slice(0, 6)), ["Page 1", "Page 2", "Page 3"]);
  assert.match(rows[0], /^Page 1\.\.\..*<img src=x onerror=alert\(1\)> notes.*\.\.\.$/);
  assert.equal(await dialog.locator("img").count(), 0, "a snippet shows as text");
  assert.equal(await highlights(page), 3);
  await page.screenshot({ path: artifact("find-dialog.png") });
  assertWithin(await shownHitBox(page), wordsBox(path, 1, ["browser", "test"]), 2, "page 1");
  await dialog.getByRole("list", { name: "Matches" }).getByRole("button").nth(2).click();
  assert.equal(await page.getByTestId("page-number").textContent(), "3");
  await page.locator('[data-testid=page-image][data-page="2"]').waitFor();
  assertWithin(await shownHitBox(page), wordsBox(path, 3, ["browser", "test"]), 2, "page 3");

  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await highlights(page), 3, "Escape keeps the highlights");
  await page.keyboard.press("Control+f");
  await field.fill("nowhere at all");
  await page.keyboard.press("Enter");
  await toast(page, "No matches found").waitFor();
  assert.equal(await highlights(page), 0);
  await field.fill("notes");
  await page.keyboard.press("Enter");
  await dialog.getByText("3 Results Found").waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();
  assert.equal(await highlights(page), 0, "× clears the highlights");
  assert.deepEqual(problems, []);
});

test("replace all, one undo, an empty replacement, and redact all after its question", async (t) => {
  const world = await opened(t, { pages: 3, heading: "A test heading" });
  if (!world) return;
  const { page, host, save, problems } = world;
  const questions = [];
  let answer = false;
  page.on("dialog", (box) => {
    questions.push(box.message());
    void (answer ? box.accept() : box.dismiss());
  });
  await page.keyboard.press("Control+f");
  const dialog = page.getByRole("dialog", { name: "Find & Replace" });
  await dialog.getByPlaceholder("Find...").fill("test");
  await dialog.getByPlaceholder("Replace with...").fill("exam");
  await page.keyboard.press("Enter");
  await toast(page, "Replaced 6 occurrences").waitFor();
  assert.doesNotMatch(await save("replaced.pdf"), /test/i);
  await dialog.getByRole("button", { name: "Close" }).click();
  await page.keyboard.press("Control+z");
  await waitForLog(host, (log) => commands(log).includes("undo"), "the undo");
  assert.equal((await save("restored.pdf")).match(/test/g).length, 6);

  await page.keyboard.press("Control+f");
  await dialog.getByPlaceholder("Find...").fill("heading");
  await dialog.getByRole("button", { name: "Replace All" }).click();
  await toast(page, "Replaced 3 occurrences").waitFor();
  assert.doesNotMatch(await save("removed.pdf"), /heading/);

  await dialog.getByPlaceholder("Find...").fill("browser");
  await dialog.getByRole("button", { name: "Redact All" }).click();
  await waitForLog(host, () => questions.length === 1, "the question");
  assert.equal(questions[0], 'Permanently redact all occurrences of "browser"? This cannot be undone.');
  assert.equal(commands(await host.log()).includes("redact_all_matches"), false, "Cancel sends nothing");
  answer = true;
  await dialog.getByRole("button", { name: "Redact All" }).click();
  await toast(page, "Redacted 3 occurrences").waitFor();
  const redacted = await save("redacted.pdf");
  assert.doesNotMatch(redacted, /browser/);
  assert.match(redacted, /A test/, "the other text stays");
  assert.deepEqual(problems, []);
});

test("ten thousand hits list a thousand buttons and keep every highlight", async (t) => {
  const world = await opened(t, { pages: 20, heading: "zq ".repeat(1000) });
  if (!world) return;
  const { page, problems } = world;
  await page.keyboard.press("Control+f");
  const dialog = page.getByRole("dialog", { name: "Find & Replace" });
  await dialog.getByPlaceholder("Find...").fill("zq");
  await page.keyboard.press("Enter");
  const found = dialog.getByText(/^\d+ Results Found$/);
  // Ten thousand hits over twenty pages: slow under the sanitizers beside other tests.
  await found.waitFor({ timeout: 120_000 });
  const total = Number((await found.textContent()).split(" ")[0]);
  assert.ok(total >= 10_000, `${total} hits`);
  assert.equal(await dialog.getByRole("list", { name: "Matches" }).getByRole("button").count(), 1000);
  await dialog.getByText(`… and ${total - 1000} more`).waitFor();
  assert.equal(await highlights(page), total);
  assert.deepEqual(problems, []);
});

/** The outline as qpdf reads it: [title, 1-based page or null] in reading order. */
function outlines(path) {
  const result = spawnSync("qpdf", ["--json", "--json-key=outlines", path], { encoding: "utf8" });
  if (result.error) throw new Error(`qpdf is needed by this test: ${result.error.message}`);
  const rows = [];
  const walk = (items) => items.forEach((item) => {
    rows.push([item.title, item.destpageposfrom1 ?? null]);
    walk(item.kids ?? []);
  });
  walk(JSON.parse(result.stdout).outlines);
  return rows;
}

test("bookmarks: dialog and panel add, follow, delete and clear; a deep outline renders", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_bookmarks", "add_bookmark", "delete_bookmark",
    "clear_bookmarks", "save_pdf_and_wait"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "marks.pdf"), { pages: 3,
    outline: [{ title: "Deep", page: 0, depth: 10_000 }, { title: "Loose", page: null }] }));
  await page.getByTestId("title-file").waitFor();
  const saved = async (name) => {
    const path = join(dir, name);
    assert.ok(!("error" in (await host.invoke("save_pdf_and_wait", { path }))));
    return outlines(path);
  };
  const confirms = [];
  page.on("dialog", (box) => {
    confirms.push(box.message());
    void box.accept();
  });

  await page.getByTestId("page-number").waitFor();
  await page.getByRole("tab", { name: "Review" }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: "Bookmarks", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Bookmarks" });
  const rows = dialog.getByTestId("bookmark-tree").getByRole("button");
  await rows.first().waitFor();
  assert.equal(await rows.count(), 257, "the engine reads 256 levels; the loose one follows");
  assert.equal(await rows.last().textContent(), "📑 Loose");
  await rows.last().click();
  assert.equal(await dialog.count(), 1, "a bookmark without a page is not followed");
  await page.screenshot({ path: artifact("bookmarks-dialog.png") });
  await dialog.getByRole("button", { name: "Clear all bookmarks" }).click();
  await toast(page, "Bookmarks cleared").waitFor();
  assert.deepEqual(confirms, ["Remove all bookmarks?"]);
  await dialog.getByText("No bookmarks in this document").waitFor();

  // On page 3: "Chapter" from the dialog, "Appendix" from the panel, then deleted there.
  await page.keyboard.press("End");
  await page.getByTestId("page-number").getByText("3").waitFor();
  await dialog.getByPlaceholder("Bookmark title...").fill("Chapter");
  await page.keyboard.press("Enter");
  await toast(page, "Bookmark added").waitFor();
  await rows.getByText("📑 Chapter (p. 3)").waitFor();
  await rows.first().click();
  await dialog.waitFor({ state: "detached" });
  assert.deepEqual(await saved("chapter.pdf"), [["Chapter", 3]]);

  const panel = page.getByTestId("sidebar");
  await panel.getByRole("button", { name: "Bookmarks", exact: true }).click();
  await panel.getByPlaceholder("Page 3...").fill("Appendix");
  await page.keyboard.press("Enter");
  await panel.getByTitle("Appendix").waitFor();
  assert.deepEqual(await saved("two.pdf"), [["Chapter", 3], ["Appendix", 3]]);
  await panel.getByTitle("Appendix").hover();
  await panel.getByRole("button", { name: "Delete bookmark Appendix" }).click();
  await toast(page, "Bookmark deleted").waitFor();
  assert.deepEqual(await saved("one.pdf"), [["Chapter", 3]]);
  assert.deepEqual(problems, []);
});

test("the comments panel lists notes and typewriter text, leads to the page's popup, and follows changes", async (t) => {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, ["open_pdf_progressive", "get_all_comments", "add_note", "add_free_text",
    "add_link", "rotate_page"]))) return;
  const { page, problems } = await openApp(await openBrowser(t), host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, "comments.pdf"), { pages: 2, note: true }));
  await page.getByTestId("title-file").waitFor();
  const added = [
    await host.invoke("add_free_text", { pageIndex: 0, x1: 72, y1: 600, x2: 272, y2: 630, text: "Typed\nbox", fontSize: 12 }),
    await host.invoke("add_note", { pageIndex: 1, x: 300, y: 500, text: "<img src=x onerror=alert(1)>" }),
    await host.invoke("add_link", { pageIndex: 0, x1: 72, y1: 72, x2: 144, y2: 96, uri: "https://example.com" }),
  ];
  assert.deepEqual(added.filter((reply) => "error" in reply), []);

  // The palette's Show Comments opens the sidebar on the comments, also after it was hidden.
  await page.getByTitle("Hide sidebar").click();
  await page.keyboard.press("Control+Shift+P");
  await page.keyboard.type("show comments");
  await page.keyboard.press("Enter");
  const panel = page.getByTestId("sidebar");
  await panel.getByTestId("comment-count").getByText("3 comments").waitFor();
  const cards = panel.getByTestId("comment-card");
  const labels = await cards.evaluateAll((list) => list.map((card) => card.firstElementChild.firstElementChild.textContent));
  assert.deepEqual(labels.sort(), ["Note", "Note", "Typewriter"]);
  assert.equal(await panel.locator("img").count(), 0, "contents show as text");
  await page.screenshot({ path: artifact("comments-panel.png") });

  const onPage2 = cards.filter({ hasText: "p. 2" });
  await onPage2.click();
  assert.equal(await page.getByTestId("page-number").textContent(), "2");
  await page.getByTestId("comment-popup").getByTestId("comment-text").getByText("<img src=x onerror=alert(1)>").waitFor();

  // A change of the render key fetches the comments again.
  const fetches = (log) => commands(log).filter((cmd) => cmd === "get_all_comments").length;
  const before = fetches(await host.log());
  await page.getByRole("tab", { name: "Home" }).click();
  await page.getByTestId("ribbon-panel").getByRole("button", { name: "Rotate", exact: true }).click();
  await waitForLog(host, (log) => fetches(log) > before, "a second fetch");
  // A comment made outside the root's render key (the page's tools raise only their own) is listed once made.
  assert.ok(!("error" in (await host.invoke("add_note", { pageIndex: 0, x: 100, y: 100, text: "Late note" }))));
  await panel.getByTestId("comment-count").getByText("4 comments").waitFor();
  assert.deepEqual(problems, []);
});

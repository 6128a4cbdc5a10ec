// The comparison panes against the real backend: the split frame's headers
// and page following (the comparison stops at its last page), wheel paging,
// the text differences with their diff navigation, a comparison page past
// the open document's end, and the overlay in "difference" mode, where equal
// pages turn black and a highlight shows only inside its rectangle; the mode
// is kept for the next comparison, and a tab switch ends it.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { artifact, handOver, needsCommands, openApp, openBrowser, startHost, tempDir } from "./harness.mjs";

const COMMANDS = [
  "open_compare_pdf", "close_compare", "render_compare_page", "get_compare_page_info", "compare_page_diff",
  "compare_changed_pages", "add_highlight", "save_pdf_and_wait", "close_tab",
];

async function world(t) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, COMMANDS))) return null;
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  return { dir, host, page, problems };
}

async function openDocument(page, host, path) {
  await handOver(host, path);
  await page.locator("[data-testid=page-image][data-page='0']").waitFor();
}

async function compareWith(page, host, path) {
  // An earlier comparison's toast goes first, so the one awaited is this one's.
  const toast = page.getByText("Comparison document opened");
  await page.waitForFunction(() => !document.body.innerText.includes("Comparison document opened"));
  await host.scriptDialogs({ open: [path] });
  await page.getByRole("tab", { name: "Review" }).click();
  await page.getByRole("button", { name: "Compare", exact: true }).click();
  await toast.waitFor();
}

const headingOf = (changes) => (i) => changes[i] ?? "Velora test page";
const diffPanel = (page) => page.getByTestId("compare-text-diff");

test("side by side: headers, page following, wheel paging and the text differences", async (t) => {
  const w = await world(t);
  if (!w) return;
  const { dir, host, page } = w;
  const current = writePdf(join(dir, "current.pdf"), { pages: 6 });
  const fewer = writePdf(join(dir, "fewer.pdf"), { pages: 5, heading: headingOf({ 1: "Second edited", 4: "Fifth edited" }) });
  const more = writePdf(join(dir, "more.pdf"), { pages: 7 });
  await openDocument(page, host, current);
  await compareWith(page, host, fewer);

  const left = page.getByTestId("compare-current");
  const right = page.getByTestId("compare-other");
  await left.getByText("Current Document").waitFor();
  await left.getByText(current).waitFor();
  await right.getByText(fewer).waitFor();
  await left.getByText("Page 1 / 6").waitFor();
  await right.getByText("Page 1 / 5").first().waitFor();
  await page.getByTestId("compare-page-image").waitFor();
  const panel = diffPanel(page);
  await panel.getByText("Text Differences — Page 1").waitFor();
  await panel.getByText("No differences").waitFor();
  await panel.getByText("(3 pages differ)").waitFor();

  // Next diff walks 2, 5, 6 and wraps; Prev diff wraps the other way.
  const next = panel.getByRole("button", { name: "Next diff →" });
  await next.click();
  await panel.getByText("Text Differences — Page 2").waitFor();
  await next.click();
  await panel.getByText("Text Differences — Page 5").waitFor();
  await panel.getByTestId("compare-diff-summary").filter({ hasText: /^1 change$/ }).waitFor();
  await left.getByText("Page 5 / 6").waitFor();
  await panel.getByRole("button", { name: "← Prev diff" }).click();
  await panel.getByText("Text Differences — Page 2").waitFor();
  await panel.getByRole("button", { name: "← Prev diff" }).click();
  await panel.getByText("Text Differences — Page 6").waitFor();
  await panel.getByText("Page 6 exists only in current document").waitFor();

  // The open document goes on where the comparison has no page.
  await page.getByTestId("page-view").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Home");
  await right.getByText("Page 1 / 5").first().waitFor();
  await page.keyboard.press("End");
  await left.getByText("Page 6 / 6").waitFor();
  await page.keyboard.press("ArrowLeft");
  await right.getByText("Page 5 / 5").first().waitFor();
  await page.keyboard.press("ArrowRight");
  await left.getByText("Page 6 / 6").waitFor();
  await right.getByText("Page 5 / 5").first().waitFor();

  // A wheel turn over the comparison pages it, and the open page with it.
  await page.keyboard.press("Home");
  await right.getByText("Page 1 / 5").first().waitFor();
  await page.getByTestId("compare-page-view").hover();
  await page.mouse.wheel(0, 200);
  await right.getByText("Page 2 / 5").first().waitFor();
  await left.getByText("Page 2 / 6").waitFor();
  await page.screenshot({ path: artifact("compare-split-browser.png") });

  // A longer comparison document: its last page lies past the open one's end.
  await compareWith(page, host, more);
  await right.getByText("Page 1 / 7").first().waitFor();  // a new comparison starts at its first page
  await panel.getByText("(1 pages differ)").waitFor();
  assert.equal(await panel.getByRole("button", { name: "Next diff →" }).count(), 0);
  await page.keyboard.press("End");
  await right.getByText("Page 6 / 7").first().waitFor();
  await page.getByTestId("compare-page-view").hover();
  await page.mouse.wheel(0, 200);
  await right.getByText("Page 7 / 7").first().waitFor();
  await left.getByText("Page 6 / 6").waitFor();
  await panel.getByText("No text to compare on this page.").waitFor();
  assert.deepEqual(w.problems, []);
});

/** The largest channel of every pixel of a PNG screenshot, decoded by the page. */
function screenshotLevels(page, png) {
  return page.evaluate(async (base64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${base64}`;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    const levels = [];
    for (let i = 0; i < data.length; i += 4) levels.push(Math.max(data[i], data[i + 1], data[i + 2]));
    return { width: canvas.width, height: canvas.height, levels };
  }, png.toString("base64"));
}

/** The levels without the outermost pixel frame, where a box at a fractional position meets the background. */
function inner({ width, height, levels }) {
  return levels.filter((_, i) => i % width > 0 && i % width < width - 1 && i >= width && i < (height - 1) * width);
}

test("overlay in difference mode: equal pages black, a highlight only inside its rectangle", async (t) => {
  const w = await world(t);
  if (!w) return;
  const { dir, host, page } = w;
  await page.setViewportSize({ width: 1700, height: 2300 });  // the whole 1275 x 1650 box in view
  const original = writePdf(join(dir, "original.pdf"), { pages: 2 });
  const marked = join(dir, "marked.pdf");
  // The copy with a highlight on page 2, made by the backend before the page opens anything.
  const rect = { x1: 100, y1: 300, x2: 400, y2: 340 };
  for (const [cmd, args] of [["open_pdf", { path: original }], ["add_highlight", { pageIndex: 1, ...rect }],
    ["save_pdf_and_wait", { path: marked }]]) {
    const reply = await host.invoke(cmd, args);
    assert.ok(!("error" in reply), `${cmd}: ${JSON.stringify(reply)}`);
  }
  const tabs = await host.invoke("get_tabs");
  await host.invoke("close_tab", { tabId: tabs.ok[0].id });
  await openDocument(page, host, original);
  await compareWith(page, host, marked);
  await page.getByRole("button", { name: "Overlay", exact: true }).click();
  const overlay = page.getByTestId("compare-overlay");
  await overlay.getByText("Overlay compare").waitFor();
  await overlay.getByTestId("overlay-opacity").fill("100");
  assert.equal(await overlay.getByTestId("overlay-blend").inputValue(), "difference");
  await overlay.getByTestId("overlay-compare-image").waitFor();
  const box = overlay.getByTestId("overlay-box");
  const settled = async () => {
    await page.waitForFunction(() => !document.querySelector("[data-testid=overlay-box] .bg-white\\/60"));
    return box.screenshot({ animations: "disabled" });
  };

  const equalShot = await settled();
  writeFileSync(artifact("compare-overlay-equal.png"), equalShot);
  const equal = await screenshotLevels(page, equalShot);
  assert.ok(equal.width > 1200, `box of ${equal.width} px`);
  const brightest = inner(equal).reduce((a, b) => Math.max(a, b), 0);
  assert.ok(brightest <= 8, `an unchanged page shows black, brightest level ${brightest}`);

  await page.mouse.move(600, 600);
  await overlay.getByText("Page 1 / 2").waitFor();
  await page.getByTestId("overlay-box").hover();
  await page.mouse.wheel(0, 200);
  await overlay.getByText("Page 2 / 2").waitFor();
  await page.waitForTimeout(300);
  const shot = await settled();
  await page.screenshot({ path: artifact("compare-overlay-browser.png") });
  const marks = await screenshotLevels(page, shot);
  const s = marks.width / 612;
  const inside = (x, y, margin) => x >= rect.x1 * s - margin && x <= rect.x2 * s + margin &&
    y >= (792 - rect.y2) * s - margin && y <= (792 - rect.y1) * s + margin;
  let lit = 0;
  let strayAt = null;
  for (let y = 1; y < marks.height - 1; y++) {
    for (let x = 1; x < marks.width - 1; x++) {
      if (marks.levels[y * marks.width + x] <= 8) continue;
      if (inside(x, y, 2)) lit++;
      else strayAt ??= [x, y];
    }
  }
  assert.ok(lit > 1000, `the highlight shows inside its rectangle (${lit} pixels)`);
  assert.equal(strayAt, null, `nothing differs outside it, first at ${strayAt}`);

  // The mode stays for the next comparison; a tab switch ends it.
  await page.getByRole("button", { name: "Close", exact: true }).click();
  await page.getByTestId("compare-panes").waitFor({ state: "detached" });
  await compareWith(page, host, marked);
  await page.locator("[data-testid=compare-panes][data-mode=overlay]").waitFor();
  await openDocument(page, host, marked);
  await page.getByTestId("compare-panes").waitFor({ state: "detached" });
  assert.deepEqual(w.problems, []);
});

// The page view against the real backend: a click on a rotated page maps to
// the PDF point under the pointer; holding PageDown through a long document
// asks for each page once, never shows an older page after a newer one, and
// keeps the memory flat; the wheel pages at the edges and zooms with Ctrl.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { writePdf } from "./fixtures.mjs";
import { commands, needsCommands, openApp, openBrowser, startHost, tempDir, handOver } from "./harness.mjs";

const OPEN = ["open_pdf_progressive", "get_tabs", "render_page", "get_page_info"];

async function opened(t, name, pdf) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, OPEN))) return null;
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  await handOver(host, writePdf(join(dir, name), pdf));
  await page.locator("[data-testid=page-image][data-page='0']").waitFor();
  return { host, page, problems, browser };
}

/** The colour of one pixel of the shown page image, decoded by the page. */
function pixelAt(page, x, y) {
  return page.getByTestId("page-image").evaluate(async (img, [px, py]) => {
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    return Array.from(context.getImageData(px, py, 1, 1).data.slice(0, 3));
  }, [x, y]);
}

test("a click on a page turned by 90 degrees lands on the PDF point under the pointer", async (t) => {
  const world = await opened(t, "rotated.pdf", { rotate: 90 });
  if (!world) return;
  const { page } = world;
  const s = 150 / 72;
  const image = page.getByTestId("page-image");
  // Turned clockwise, the 612 x 792 page is 792 points wide on screen.
  assert.deepEqual(await image.evaluate((img) => [img.naturalWidth, img.naturalHeight]), [1650, 1275]);
  // The red box spans x 72..272, y 520..640; its middle (172, 580) is at (580 s, 172 s) on the turned image.
  const at = { x: Math.round(580 * s), y: Math.round(172 * s) };
  const [r, g, b] = await pixelAt(page, at.x, at.y);
  assert.ok(r > 200 && g < 120 && b < 100, `the backend drew the box there: ${[r, g, b]}`);
  await page.getByTestId("page-container").click({ position: at });
  const [x, y] = (await page.getByTestId("page-container").getAttribute("data-pdf-point")).split(",").map(Number);
  assert.ok(Math.abs(x - 172) < 1 && Math.abs(y - 580) < 1, `mapped to ${x}, ${y}`);
  // Near the image's top-left corner lies the crop box's lower-left corner.
  await page.getByTestId("page-container").click({ position: { x: 2, y: 2 } });
  const corner = (await page.getByTestId("page-container").getAttribute("data-pdf-point")).split(",").map(Number);
  assert.ok(corner[0] < 2 && corner[1] < 2, `corner at ${corner}`);
});

async function heapAfterGc(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { metrics } = await cdp.send("Performance.getMetrics");
  const value = (name) => metrics.find((m) => m.name === name).value;
  return { heap: value("JSHeapUsedSize"), nodes: value("Nodes") };
}

test("holding PageDown through 500 pages: one request per page, no older page after a newer, flat memory", async (t) => {
  const world = await opened(t, "long.pdf", { pages: 500, size: [200, 200] });
  if (!world) return;
  const { host, page, problems } = world;
  await page.evaluate(() => {
    window.shownPages = [];
    new MutationObserver(() => {
      const shown = document.querySelector("[data-testid=page-image]")?.getAttribute("data-page");
      if (shown !== undefined && shown !== window.shownPages.at(-1)) window.shownPages.push(shown);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const settle = async (index) => {
    await page.locator(`[data-testid=page-image][data-page="${index}"]`).waitFor();
    await page.waitForTimeout(100);
  };
  const hold = async (presses) => {
    for (let i = 0; i < presses; i++) await page.keyboard.down("PageDown");
    await page.keyboard.up("PageDown");
  };

  await hold(40);
  await settle(40);
  const early = await heapAfterGc(cdp);
  await hold(200);
  await settle(240);
  const late = await heapAfterGc(cdp);

  const requested = (await host.log()).calls.filter((c) => c.cmd === "render_page").map((c) => c.args.pageIndex);
  assert.equal(new Set(requested).size, requested.length, "no page was asked for twice");
  assert.ok(requested.every((index, i) => i === 0 || index > requested[i - 1]), "requests follow the pages");
  assert.equal(requested.at(-1), 240);
  const shown = (await page.evaluate(() => window.shownPages)).map(Number);
  assert.ok(shown.every((index, i) => i === 0 || index > shown[i - 1]), `shown in order: ${shown}`);
  assert.equal(shown.at(-1), 240);
  assert.equal(await page.getByTestId("page-number").textContent(), "241");
  // Flat: the heap after 200 more pages stays within 2 MB of the heap after 40, the DOM within 50 nodes.
  console.log(`paging: ${requested.length} renders for 240 pages; heap ${early.heap} -> ${late.heap} bytes, ` +
    `nodes ${early.nodes} -> ${late.nodes}`);
  assert.ok(late.heap - early.heap < 2 * 1024 * 1024, `heap ${early.heap} -> ${late.heap}`);
  assert.ok(late.nodes - early.nodes < 50, `nodes ${early.nodes} -> ${late.nodes}`);
  assert.deepEqual(problems, []);
});

test("the wheel pages at the edges and zooms by 10 with Ctrl; arrows and End move pages", async (t) => {
  const world = await opened(t, "wheel.pdf", { pages: 3, size: [200, 200] });
  if (!world) return;
  const { host, page } = world;
  const view = page.getByTestId("page-view");
  await view.hover();
  await page.mouse.wheel(0, 200); // the small page fits: already at the bottom
  await page.locator("[data-testid=page-image][data-page='1']").waitFor();
  await page.mouse.wheel(0, -200);
  await page.locator("[data-testid=page-image][data-page='0']").waitFor();
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -100);
  await page.keyboard.up("Control");
  // The wheel event reaches the page after the call returns: wait for the zoom.
  await page
    .waitForFunction(() => document.querySelector("[data-testid=zoom-slider]")?.value === "110", null, { timeout: 5000 })
    .catch(() => {});
  assert.equal(await page.getByTestId("zoom-slider").inputValue(), "110");
  await page.keyboard.press("End");
  await page.locator("[data-testid=page-image][data-page='2']").waitFor();
  await page.mouse.wheel(0, 200); // the last page: nothing further
  await page.keyboard.press("ArrowLeft");
  await page.locator("[data-testid=page-image][data-page='1']").waitFor();
  assert.equal(await page.getByTestId("page-number").textContent(), "2");
  assert.ok(commands(await host.log()).includes("get_page_info"));
});

test("the hand tool pans the view by the pointer's movement", async (t) => {
  const world = await opened(t, "hand.pdf", { pages: 1 });
  if (!world) return;
  const { page } = world;
  await page.getByRole("button", { name: "Hand" }).click();
  const view = page.getByTestId("page-view");
  assert.equal(await view.evaluate((v) => v.style.cursor), "grab");
  const box = await view.boundingBox();
  await page.mouse.move(box.x + 400, box.y + 400);
  await page.mouse.down();
  assert.equal(await view.evaluate((v) => v.style.cursor), "grabbing");
  await page.mouse.move(box.x + 300, box.y + 250, { steps: 5 });
  await page.mouse.up();
  const [left, top, maxLeft] = await view.evaluate((v) => [v.scrollLeft, v.scrollTop, v.scrollWidth - v.clientWidth]);
  assert.equal(top, 150);
  assert.equal(left, Math.min(100, maxLeft));
});

test("the status bar: page field, zoom buttons at their bounds, presets; same-named tabs differ by tooltip", async (t) => {
  const world = await opened(t, "status.pdf", { pages: 4, size: [200, 200] });
  if (!world) return;
  const { host, page } = world;
  const field = page.getByTestId("page-input");
  for (const typed of ["0", "9", "two"]) {
    await page.getByTestId("page-number").click();
    await field.fill(typed);
    await field.press("Enter");
    assert.equal(await page.getByTestId("page-number").textContent(), "1", `after typing ${typed}`);
  }
  await page.getByTestId("page-number").click();
  await field.fill("4");
  await field.press("Escape");
  assert.equal(await page.getByTestId("page-number").textContent(), "1");
  assert.equal(await page.getByTitle("First page (Home)").isDisabled(), true);
  await page.getByTitle("Last page (End)").click();
  assert.equal(await page.getByTitle("Next page (→)").isDisabled(), true);

  const slider = page.getByTestId("zoom-slider");
  const presets = page.getByTestId("zoom");
  await slider.fill("110");
  assert.equal(await presets.locator("option:checked").textContent(), "110%");
  assert.equal(await presets.locator("option").first().isDisabled(), true);
  await presets.selectOption("200");
  assert.equal(await slider.inputValue(), "200");
  assert.equal(await presets.locator("option").count(), 10);
  await slider.fill("30");
  await page.getByTitle("Zoom out (Ctrl + −)").click();
  assert.equal(await slider.inputValue(), "25");
  assert.equal(await page.getByTitle("Zoom out (Ctrl + −)").isDisabled(), true);
  await page.getByTitle("Reset zoom to 100% (Ctrl + 0)").click();
  assert.equal(await slider.inputValue(), "100");

  // A second file of the same name from another folder: both tabs say status.pdf.
  const other = tempDir(t);
  await handOver(host, writePdf(join(other, "status.pdf")));
  const tabs = page.getByTestId("tab-strip").locator("[data-active]");
  await page.getByTestId("tab-strip").waitFor();
  assert.deepEqual(await tabs.locator("button:first-of-type").allTextContents(), ["status.pdf", "status.pdf"]);
  const tips = await tabs.evaluateAll((list) => list.map((tab) => tab.title));
  assert.notEqual(tips[0], tips[1]);
  assert.ok(tips.every((tip) => tip.endsWith("/status.pdf")), tips.join(" "));
});

// The workspace against the real backend: the shortcut table, the refresh
// after "document-changed", text from documents shown as text, and a
// screenshot of a real document.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { makePdf, writePdf } from "./fixtures.mjs";
import { artifact, commands, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog, handOver } from "./harness.mjs";

const OPEN = ["open_pdf_progressive", "get_tabs"];

/** A host with the named files opened through the hand-over, the last one active; null when `needs` are unbound. */
async function workspace(t, names, pdf = {}, needs = []) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, [...OPEN, ...needs]))) return null;
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);
  for (const name of names) {
    await handOver(host, writePdf(join(dir, name), pdf));
    await page.getByTestId("title-file").getByText(`${name} — Velora`).waitFor();
  }
  return { host, page, problems, dir };
}

const count = (log, cmd) => commands(log).filter((c) => c === cmd).length;
const zoomText = async (page) => `${await page.getByTestId("zoom-slider").inputValue()}%`;
const pageText = async (page) =>
  `Page ${await page.getByTestId("page-number").textContent()} ${await page.getByTestId("page-count").textContent()}`;

test("mod+P without a document is swallowed and opens nothing", async (t) => {
  const host = await startHost(t);
  const browser = await openBrowser(t);
  const { page } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  await page.evaluate(() => {
    window.seen = [];
    document.addEventListener("keydown", (event) => window.seen.push(event.key), true);
  });
  await page.keyboard.press("Control+p");
  await page.keyboard.press("Control+Shift+P");
  const letters = (await page.evaluate(() => window.seen)).filter((key) => key.toLowerCase() === "p");
  assert.deepEqual(letters, ["P"]); // mod+P never reached the document; mod+Shift+P did
  assert.equal(await page.locator("[data-open-dialogs]").getAttribute("data-open-dialogs"), "palette");
});

test("shortcuts act once per press and keep page and zoom in range", async (t) => {
  const world = await workspace(t, ["pages.pdf"], { pages: 3, size: [200, 200] });
  if (!world) return;
  const { page } = world;
  await page.keyboard.press("Control+p");
  assert.equal(await page.locator("[data-open-dialogs]").getAttribute("data-open-dialogs"), "print");

  await page.keyboard.press("PageDown");
  assert.equal(await pageText(page), "Page 2 of 3");
  for (let i = 0; i < 4; i++) await page.keyboard.press("PageDown");
  assert.equal(await pageText(page), "Page 3 of 3");
  await page.keyboard.press("Control+Home");
  assert.equal(await pageText(page), "Page 1 of 3");

  await page.keyboard.press("Control+=");
  assert.equal(await zoomText(page), "125%");
  for (let i = 0; i < 20; i++) await page.keyboard.press("Control+=");
  assert.equal(await zoomText(page), "500%");
  for (let i = 0; i < 25; i++) await page.keyboard.press("Control+-");
  assert.equal(await zoomText(page), "25%");
  await page.keyboard.press("Control+0");
  assert.equal(await zoomText(page), "100%");
});

test("mod+Z inside a text field is left to the field; outside it undoes", async (t) => {
  const world = await workspace(t, ["undo.pdf"], {}, ["undo"]);
  if (!world) return;
  const { host, page } = world;
  await page.evaluate(() => {
    const field = document.createElement("input");
    field.id = "field";
    document.body.append(field);
  });
  await page.locator("#field").fill("typed");
  await page.locator("#field").press("Control+z");
  assert.equal(count(await host.log(), "undo"), 0);
  await page.locator("#field").evaluate((field) => field.blur());
  await page.keyboard.press("Control+z");
  await waitForLog(host, (log) => count(log, "undo") === 1, "one undo");
  assert.equal(await page.getByRole("status").filter({ hasText: "Undo failed" }).count(), 0);
});

test("mod+Tab cycles through the tabs in strip order, wrapping around", async (t) => {
  const world = await workspace(t, ["one.pdf", "two.pdf", "three.pdf"], {}, ["switch_tab"]);
  if (!world) return;
  const { page } = world;
  const title = page.getByTestId("title-file");
  await page.getByTestId("tab-strip").getByText("three.pdf").waitFor();
  await page.keyboard.press("Control+Tab");
  await title.getByText("one.pdf — Velora").waitFor();
  await page.keyboard.press("Control+Shift+Tab");
  await title.getByText("three.pdf — Velora").waitFor();
  assert.equal(await page.getByTestId("tab-strip").locator("[data-active]").count(), 3);
});

test("document-changed refreshes undo availability and the tab list", async (t) => {
  const world = await workspace(t, ["changed.pdf"], { pages: 2 }, ["rotate_page", "can_undo"]);
  if (!world) return;
  const { host, page } = world;
  const root = page.locator("[data-can-undo]");
  assert.equal(await root.getAttribute("data-can-undo"), "false");
  const before = await host.log();
  const reply = await host.invoke("rotate_page", { pageIndex: 0, angle: 90 });
  assert.ok(!("error" in reply), JSON.stringify(reply));
  await page.getByText("• Unsaved changes").waitFor();
  // The undo state and the tab list are refreshed side by side.
  await page.locator('[data-can-undo="true"]').waitFor();
  const after = await host.log();
  assert.ok(count(after, "get_tabs") > count(before, "get_tabs"));
  assert.ok(count(after, "can_undo") > count(before, "can_undo"));
});

test("text from a document is shown as text, never as markup", async (t) => {
  const payload = '<img src=x onerror="window.pwned=1">';
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, [...OPEN, "open_pdf_bytes"]))) return;
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  // A file named by the payload, opened by path; then one titled by it, dropped (no path, so its tab shows the title).
  await handOver(host, writePdf(join(dir, `${payload}.pdf`)));
  await page.getByTestId("title-file").waitFor();
  const bytes = [...makePdf({ title: payload })];
  await page.evaluate((data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], "dropped.pdf", { type: "application/pdf" }));
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, bytes);
  await page.getByText("Opened: dropped.pdf").waitFor();
  const strip = page.getByTestId("tab-strip");
  await strip.waitFor();

  assert.deepEqual(await strip.locator("[data-active] button:first-of-type").allTextContents(),
    [`${payload}.pdf`, payload]);
  assert.equal(await page.locator("img[src='x']").count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(problems, []);
});

/** Counts of dark and of accent-red pixels in a PNG, decoded by the page itself. */
function inkOf(page, png) {
  return page.evaluate(async (source) => {
    const img = new Image();
    img.src = source;
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let dark = 0;
    let red = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (pixels[i] + pixels[i + 1] + pixels[i + 2] < 200) dark++;
      if (pixels[i] > 200 && pixels[i + 1] < 120 && pixels[i + 2] < 100) red++;
    }
    return { width: img.naturalWidth, height: img.naturalHeight, dark, red };
  }, png);
}

test("a real document open: screenshot of the workspace, not blank", async (t) => {
  const world = await workspace(t, ["screenshot.pdf"], { pages: 2, heading: "Velora browser test" });
  if (!world) return;
  const { page } = world;
  // The page view settles on the page image, or on its message while rendering is not bound yet.
  await page.getByTestId("page-image").or(page.getByText("This page could not be rendered")).waitFor();
  const shot = await page.screenshot({ path: artifact("workspace.png") });
  const ink = await inkOf(page, `data:image/png;base64,${shot.toString("base64")}`);
  assert.deepEqual([ink.width, ink.height], [1280, 800]);
  assert.ok(ink.dark > 28 * 1280 * 0.5, JSON.stringify(ink)); // at least the dark title bar
  assert.ok(await page.getByText("screenshot.pdf — Velora").isVisible());
});

test("the page view draws the page the backend renders", async (t) => {
  const world = await workspace(t, ["drawn.pdf"], { pages: 2, heading: "Velora browser test" },
    ["render_page", "get_page_info"]);
  if (!world) return;
  const { page, problems } = world;
  const image = page.getByTestId("page-image");
  await image.waitFor();
  const ink = await inkOf(page, await image.getAttribute("src"));
  // 612 x 792 points at 150 dpi; the red box is 200 x 120 points, the heading dark text.
  assert.deepEqual([ink.width, ink.height], [1275, 1650]);
  assert.ok(ink.red > 0.9 * ((200 * 150) / 72) * ((120 * 150) / 72), JSON.stringify(ink));
  assert.ok(ink.dark > 2000, JSON.stringify(ink));
  await page.screenshot({ path: artifact("page-view.png") });
  assert.deepEqual(problems, []);
});

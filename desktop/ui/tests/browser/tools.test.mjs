// The page tools and overlays against the real backend on generated files:
// markup dragged over a heading on straight and turned pages (saved file,
// overlays at two zooms), notes with delete and undo, links, redaction,
// measures, stamps, images and form filling. Saved files are read back with
// qpdf, pdftotext and pdfimages.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { deflateSync } from "node:zlib";
import { writePdf } from "./fixtures.mjs";
import {
  artifact, commands, handOver, needsCommands, openApp, openBrowser, startHost, tempDir, waitForLog,
} from "./harness.mjs";

const OPEN = ["open_pdf_progressive", "get_tabs", "render_page", "get_page_info", "get_annotations", "save_pdf_and_wait"];
const scale = (zoom) => ((zoom / 100) * 150) / 72;

function run(program, args) {
  const result = spawnSync(program, args, { encoding: "utf8", maxBuffer: 64 << 20 });
  if (result.error) throw new Error(`${program} is needed for this test: ${result.error.message}`);
  if (result.status !== 0 && result.status !== 3) throw new Error(`${program} ${args.join(" ")}: ${result.stderr}`);
  return result.stdout;
}

/** The annotation dictionaries of a page of a saved file, as qpdf's JSON gives them. */
function savedAnnotations(path, pageIndex = 0) {
  const json = JSON.parse(run("qpdf", ["--json=2", path]));
  const objects = json.qpdf[1];
  const resolve = (v) => (typeof v === "string" && / R$/.test(v) ? objects[`obj:${v}`]?.value : v);
  const pageRef = json.pages[pageIndex].object;
  return (resolve(resolve(objects[`obj:${pageRef}`].value)["/Annots"]) ?? []).map(resolve);
}

/** The word boxes of pdftotext -bbox on the first page, in display points (top-left origin). */
function headingBox(path) {
  const words = [...run("pdftotext", ["-bbox", "-f", "1", "-l", "1", path, "-"])
    .matchAll(/xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(\w+)</g)]
    .filter((m) => ["Velora", "test", "page"].includes(m[5])).slice(0, 3).map((m) => m.slice(1, 5).map(Number));
  return words.reduce((a, b) => [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])]);
}

async function world(t, name, pdf, needed = []) {
  const dir = tempDir(t);
  const host = await startHost(t);
  if (!(await needsCommands(t, host, [...OPEN, ...needed]))) return null;
  const browser = await openBrowser(t);
  const { page, problems } = await openApp(browser, host);
  await page.getByTestId("welcome").waitFor();
  const path = writePdf(join(dir, name), pdf);
  await handOver(host, path);
  await page.locator("[data-testid=page-image][data-page='0']").waitFor();
  return { host, page, problems, dir, path };
}

async function chooseTool(page, tab, label) {
  await page.getByRole("tab", { name: tab, exact: true }).click();
  await page.getByTestId("ribbon").getByRole("button", { name: label, exact: true }).click();
}

async function pageOrigin(page) {
  // Right after a zoom the view puts the new image element in the old one's
  // place: its box is read once the element is in the page again.
  const image = page.getByTestId("page-image");
  for (;;) {
    const box = await image.boundingBox();
    if (box) return { x: box.x, y: box.y };
    await image.waitFor({ state: "visible" });
  }
}

/** Scrolls the page view so that the points (page pixels) are on screen; returns the image's origin then. */
async function showPoints(page, ...points) {
  await page.getByTestId("page-view").evaluate((view, [x, y]) => {
    const image = view.querySelector("[data-testid=page-image]").getBoundingClientRect();
    const frame = view.getBoundingClientRect();
    view.scrollLeft += image.left + x - (frame.left + 80);
    view.scrollTop += image.top + y - (frame.top + 80);
  }, [Math.min(...points.map((p) => p.x)), Math.min(...points.map((p) => p.y))]);
  return pageOrigin(page);
}

async function drag(page, from, to, options = {}) {
  const o = await showPoints(page, from, to);
  await page.mouse.move(o.x + from.x, o.y + from.y);
  await page.mouse.down();
  await page.mouse.move(o.x + (from.x + to.x) / 2, o.y + (from.y + to.y) / 2);
  if (options.shift) await page.keyboard.down("Shift");
  await page.mouse.move(o.x + to.x, o.y + to.y);
  await page.mouse.up();
  if (options.shift) await page.keyboard.up("Shift");
}

async function clickAt(page, at, button = "left") {
  const o = await showPoints(page, at);
  await page.mouse.click(o.x + at.x, o.y + at.y, { button });
}

const toast = (page, text) => page.getByTestId("toasts").getByText(text, { exact: true }).first().waitFor();

// The view asks for zoom x 150 dpi, lowered where the Letter page's image
// would pass 12 M pixels; it draws that image at the zoom's size.
const imageDpi = (zoom) => Math.min((zoom / 100) * 150, Math.floor(72 * Math.sqrt(12_000_000 / (612 * 792))));

async function setZoom(page, zoom) {
  await page.getByTestId("zoom-slider").fill(String(zoom));
  const width = Math.round((612 * imageDpi(zoom)) / 72);
  await page.waitForFunction((w) => {
    const img = document.querySelector("[data-testid=page-image]");
    return img && Math.abs(Math.max(img.naturalWidth, img.naturalHeight) - w * 792 / 612) < 3;
  }, width);
}

async function save(host) {
  const answer = await host.invoke("save_pdf_and_wait", {});
  assert.ok(!("error" in answer), `saved: ${JSON.stringify(answer)}`);
}

const near = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ${a} vs ${b}`);

for (const rotate of [0, 90]) {
  test(`markup over the heading on a ${rotate} degree page: saved rectangles cover it, overlays match at 100 and 250 %`, async (t) => {
    const w = await world(t, `markup-${rotate}.pdf`, { rotate }, ["add_highlight", "add_underline_annotation", "add_strikeout_annotation"]);
    if (!w) return;
    const { page, host, path } = w;
    const [left, top, right, bottom] = headingBox(path); // display points
    const tools = [["Highlight", "Highlight", "Highlight added"], ["Underline", "Underline", "Underline added"],
      ["Strikeout", "StrikeOut", "Strikethrough added"]];
    const s = scale(100);
    for (const [label, , message] of tools) {
      await chooseTool(page, "Review", label);
      // A 3 x 3 px drag is a click: no markup.
      await drag(page, { x: left * s + 5, y: top * s + 5 }, { x: left * s + 8, y: top * s + 8 });
      await drag(page, { x: left * s, y: top * s }, { x: right * s, y: bottom * s });
      await toast(page, message);
    }
    const sent = (await host.log()).calls.filter((c) => tools.some(([label]) => c.cmd.includes(label.toLowerCase())));
    assert.equal(sent.length, 3, "one command per drag of more than 3 px");
    for (const zoom of [100, 250]) {
      if (zoom !== 100) await setZoom(page, zoom);
      const z = scale(zoom);
      for (const [, type] of tools) {
        const overlay = page.locator(`[data-annot=${type}]`);
        await overlay.waitFor({ state: "attached" });
        const o = await pageOrigin(page);
        const box = await overlay.boundingBox();
        if (type === "Underline") {
          near(box.x - o.x, left * z, 2, `${type} left at ${zoom}`);
          near(box.y + box.height - o.y, bottom * z, 2 + 2, `${type} line at ${zoom}`);
        } else {
          near(box.x - o.x, left * z, 2, `${type} left at ${zoom}`);
          near(box.y - o.y, top * z, 2, `${type} top at ${zoom}`);
          near(box.width, (right - left) * z, 2, `${type} width at ${zoom}`);
          near(box.height, (bottom - top) * z, 2, `${type} height at ${zoom}`);
        }
      }
    }
    await save(host);
    // The heading in PDF points: display y runs down on the straight page; on the turned page display x is PDF y.
    const expected = rotate === 90 ? [top, left, bottom, right] : [left, 792 - bottom, right, 792 - top];
    const annots = savedAnnotations(path);
    assert.deepEqual(annots.map((a) => a["/Subtype"]), tools.map(([, type]) => `/${type}`));
    for (const a of annots) {
      a["/Rect"].forEach((v, i) => near(v, expected[i], 2, `${a["/Subtype"]} /Rect[${i}]`));
    }
    await page.screenshot({ path: artifact(`tools-markup-${rotate}.png`) });
    assert.deepEqual(w.problems, []);
  });
}

test("notes: add with text, empty adds nothing, popup, delete from the context menu and one undo brings it back", async (t) => {
  const w = await world(t, "notes.pdf", {}, ["add_note", "delete_annotation", "undo"]);
  if (!w) return;
  const { page, host, path } = w;
  await chooseTool(page, "Review", "Add Note");
  await clickAt(page, { x: 400, y: 400 });
  await page.getByRole("dialog", { name: "Add Note" }).getByRole("button", { name: "Add", exact: true }).click();
  await clickAt(page, { x: 400, y: 400 });
  const dialog = page.getByRole("dialog", { name: "Add Note" });
  await dialog.getByPlaceholder("Note text...").fill("Check <img src=x onerror=window.hacked=1> here");
  await dialog.getByRole("button", { name: "Add", exact: true }).click();
  await toast(page, "Note added");
  assert.equal(commands(await host.log()).filter((c) => c === "add_note").length, 1, "the empty note sent nothing");
  await page.keyboard.press("Escape");
  const note = page.locator("[data-annot=Text]");
  await note.click();
  const popup = page.getByTestId("comment-popup");
  assert.equal(await popup.getByTestId("comment-text").textContent(), "Check <img src=x onerror=window.hacked=1> here");
  assert.equal(await popup.locator("img").count(), 0, "contents show as text");
  await page.screenshot({ path: artifact("tools-note.png") });
  await popup.getByTitle("Close").click();
  await popup.waitFor({ state: "detached" });
  await note.click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete Annotation" }).click();
  await toast(page, "Annotation deleted");
  await note.waitFor({ state: "detached" });
  await save(host);
  assert.deepEqual(savedAnnotations(path).filter((a) => a["/Subtype"] === "/Text"), []);
  await page.keyboard.press("Control+z");
  await note.waitFor();
  await save(host);
  assert.equal(savedAnnotations(path).filter((a) => a["/Subtype"] === "/Text").length, 1);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  // A note without text says so when clicked.
  await host.invoke("add_note", { pageIndex: 0, x: 300, y: 200, text: "" });
  await page.keyboard.press("Control+z");
  await page.keyboard.press("Control+y");
  await page.locator("[data-annot=Text]").nth(1).click();
  await toast(page, "This sticky note has no text");
  assert.deepEqual(w.problems, []);
});

test("2,000 annotations on a page: one list request, every overlay drawn", async (t) => {
  const w = await world(t, "dense.pdf", { highlights: 2000 });
  if (!w) return;
  const { page, host } = w;
  const started = Date.now();
  await page.waitForFunction(() => document.querySelectorAll("[data-annot=Highlight]").length === 2000);
  console.log(`# 2000 overlays drawn ${Date.now() - started} ms after the page image showed`);
  const asked = (await host.log()).calls.filter((c) => c.cmd === "get_annotations" && c.args.pageIndex === 0);
  assert.equal(asked.length, 1);
});

test("links: https:// alone adds, javascript: is refused, blanks add nothing; /URI saved", async (t) => {
  const w = await world(t, "links.pdf", {}, ["add_link"]);
  if (!w) return;
  const { page, host, path } = w;
  await chooseTool(page, "Home", "Add Link");
  const confirm = async (text) => {
    await drag(page, { x: 150, y: 300 }, { x: 350, y: 340 });
    const dialog = page.getByRole("dialog", { name: "Add Hyperlink" });
    assert.equal(await dialog.getByRole("textbox").inputValue(), "https://");
    if (text !== null) await dialog.getByRole("textbox").fill(text);
    await dialog.getByRole("button", { name: "Add Link" }).click();
  };
  await confirm("javascript:alert(1)");
  await toast(page, "Links may use http, https or mailto only");
  await confirm("   ");
  await confirm(null);
  await toast(page, "Link added");
  assert.equal(commands(await host.log()).filter((c) => c === "add_link").length, 1);
  await page.locator("[data-annot=Link]").waitFor({ state: "attached" });
  await save(host);
  const links = savedAnnotations(path).filter((a) => a["/Subtype"] === "/Link");
  assert.equal(links.length, 1);
  assert.equal(links[0]["/A"]["/URI"], "u:https://");
});

test("redaction: OK removes the heading at once; Cancel leaves a pending mark that the save applies", async (t) => {
  const w = await world(t, "redact.pdf", { pages: 2 }, ["add_redaction", "apply_redactions", "extract_text"]);
  if (!w) return;
  const { page, host, path } = w;
  const [left, top, right, bottom] = headingBox(path).map((v) => v * scale(100));
  await chooseTool(page, "Protect", "Mark Redaction");
  page.once("dialog", (d) => d.dismiss());
  await drag(page, { x: left - 2, y: top - 2 }, { x: right + 2, y: bottom + 2 });
  await toast(page, "Redaction marked (will be applied on save)");
  assert.match((await host.invoke("extract_text", { pageIndex: 0 })).ok, /Velora test page/);
  await page.keyboard.press("ArrowRight");
  await page.locator("[data-testid=page-image][data-page='1']").waitFor();
  page.once("dialog", (d) => d.accept());
  await drag(page, { x: left - 2, y: top - 2 }, { x: right + 2, y: bottom + 2 });
  await page.getByTestId("toasts").getByText(/^Redacted 1 area/).waitFor();
  assert.doesNotMatch((await host.invoke("extract_text", { pageIndex: 1 })).ok, /Velora test page/);
  await save(host);
  const text = run("pdftotext", [path, "-"]);
  assert.doesNotMatch(text, /Velora test page/);
  assert.match(text, /Page 1 of the browser test document/);
});

test("measures: distance and area labels against the pointer's pixels, both saved", async (t) => {
  const w = await world(t, "measure.pdf", {}, ["add_measurement_line", "add_measurement_area"]);
  if (!w) return;
  const { page, host, path } = w;
  const s = scale(100);
  const at = (x, y) => ({ x: x * s, y: (792 - y) * s });
  await chooseTool(page, "Review", "Distance");
  await clickAt(page, at(100, 100));
  await page.getByTestId("measure-line").waitFor();
  await clickAt(page, at(172, 100));
  await toast(page, "Distance: 72.0 pt (1.00 in, 25.4 mm)");
  await chooseTool(page, "Review", "Area");
  await drag(page, at(100, 300), at(172, 228));
  await toast(page, "Area: 5184 sq pt (1.00 sq in, 6.5 cm²)");
  await save(host);
  const contents = savedAnnotations(path).map((a) => a["/Contents"]);
  assert.ok(contents.includes("u:72.0 pt (1.00 in, 25.4 mm)"), JSON.stringify(contents));
  assert.ok(contents.includes("u:5184 sq pt (1.00 sq in, 6.5 cm²)"), JSON.stringify(contents));
});

test("stamps at 200 %: 38.4 x 10.56 pt under the pointer; 2 px drags stay; on a turned page a drag right moves right", async (t) => {
  const w = await world(t, "stamp.pdf", { rotate: 90 }, ["add_stamp_annotation", "move_annotation"]);
  if (!w) return;
  const { page, host } = w;
  await setZoom(page, 200);
  await chooseTool(page, "Review", "Stamp");
  await page.getByTestId("stamp-picker").waitFor();
  await page.screenshot({ path: artifact("tools-stamp-picker.png") });
  await page.locator("[data-stamp=DRAFT]").click();
  await clickAt(page, { x: 300, y: 200 });
  await toast(page, "Stamp applied");
  const sent = (await host.log()).calls.find((c) => c.cmd === "add_stamp_annotation").args;
  near(sent.width, 38.4, 0.01, "width");
  near(sent.height, 10.56, 0.01, "height");
  assert.equal(sent.stampType, "DRAFT");
  await chooseTool(page, "Home", "Select");
  const handle = page.locator("[data-annot=Stamp]");
  await handle.waitFor();
  const o = await pageOrigin(page);
  const before = await handle.boundingBox();
  // The stamp turns with the page: its own top-left corner, the box's top-right on screen, is under the pointer.
  near(before.x + before.width - o.x, 300, 2, "stamp corner x");
  near(before.y - o.y, 200, 2, "stamp corner y");
  near(before.width, 44, 1, "stamp width on screen");
  const grab = { x: before.x + before.width / 2, y: before.y + before.height / 2 };
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  await page.mouse.move(grab.x + 2, grab.y);
  await page.mouse.up();
  await page.waitForTimeout(200);
  assert.ok(!commands(await host.log()).includes("move_annotation"), "a 2 px drag sends nothing");
  await page.mouse.move(grab.x, grab.y);
  await page.mouse.down();
  await page.mouse.move(grab.x + 50, grab.y);
  await page.mouse.move(grab.x + 100, grab.y);
  await page.mouse.up();
  await toast(page, "Stamp moved");
  await page.waitForFunction(([x0]) => {
    const b = document.querySelector("[data-annot=Stamp]")?.getBoundingClientRect();
    return b && Math.abs(b.x - x0 - 100) < 2;
  }, [before.x]);
  const after = await handle.boundingBox();
  near(after.y, before.y, 2, "the stamp stays at its height");
});

/** A PNG of the size, one grey colour, compressed: the header names the size pdfimages reports. */
function greyPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 0; // grey
  const row = Buffer.alloc(width + 1, 0x80);
  row[0] = 0;
  const raw = Buffer.concat(new Array(height).fill(row));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

test("images: a cancelled picker asks for a click; a 4000 x 3000 PNG clicked on Letter is 550.8 x 413.1 pt", async (t) => {
  const w = await world(t, "image.pdf", {}, ["insert_image_at"]);
  if (!w) return;
  const { page, host, path, dir } = w;
  const png = join(dir, "photo.png");
  writeFileSync(png, greyPng(4000, 3000));
  await host.scriptDialogs({ open: [null, png] });
  await chooseTool(page, "Home", "Insert Image");
  await toast(page, "Click on the page to choose an image");
  await clickAt(page, { x: 300, y: 300 });
  await page.getByTestId("image-banner").waitFor();
  assert.match(await page.getByTestId("image-banner").textContent(), /\(4000×3000 px\)/);
  const s = scale(100);
  await page.mouse.move(0, 0);
  await clickAt(page, { x: 306 * s, y: 300 * s });
  await toast(page, "Image placed. Click to place again, or press Esc to finish.");
  const sent = (await waitForLog(host, (log) => commands(log).includes("insert_image_at"), "the placement")).calls
    .find((c) => c.cmd === "insert_image_at").args;
  near(sent.width, 550.8, 0.01, "width");
  near(sent.height, 413.1, 0.01, "height");
  near(sent.x + sent.width / 2, 306, 0.5, "centred");
  near(sent.y + sent.height, 792 - 300, 0.5, "top edge at the pointer");
  await page.keyboard.press("Escape");
  await page.getByTestId("image-banner").waitFor({ state: "detached" });
  await save(host);
  assert.match(run("pdfimages", ["-list", path]), /\s4000\s+3000\s/);
});

test("fill mode: typed text saved by mod+S without leaving the field; checkbox Yes and Off; choice; read-only disabled", async (t) => {
  const form = [
    { name: "name", kind: "text", rect: [72, 600, 272, 624] },
    { name: "agree", kind: "check", rect: [72, 560, 90, 578] },
    { name: "colour", kind: "combo", rect: [72, 520, 272, 544], options: ["Red", "Green"] },
    { name: "locked", kind: "text", rect: [72, 480, 272, 504], readOnly: true },
  ];
  const w = await world(t, "form.pdf", { form }, ["get_form_fields", "set_field_value"]);
  if (!w) return;
  const { page, host, path } = w;
  await page.getByRole("tab", { name: "Forms", exact: true }).click();
  await page.getByTestId("ribbon").getByRole("button", { name: "Fill Forms" }).click();
  await toast(page, "4 form fields found. Click fields on the page to fill them.");
  assert.equal(await page.locator("[data-field=locked]").isDisabled(), true);
  // The field's appearance under an input must not show through it: each value would read twice.
  for (const name of ["name", "colour"]) {
    assert.equal(await page.locator(`[data-field=${name}]`).evaluate((input) => getComputedStyle(input).backgroundColor),
      "rgb(255, 255, 255)", `the ${name} input is see-through`);
  }
  await page.locator("[data-field=agree]").check();
  await page.locator("[data-field=colour]").selectOption("Green");
  await page.locator("[data-field=name]").click();
  await page.keyboard.type("Ana Lima");
  await page.keyboard.press("Control+s");
  await waitForLog(host, (log) => log.calls.some((c) => c.cmd === "save_pdf"), "the save");
  // The save writes in the background: the file is read until it holds the
  // typed name, for at most fifteen seconds.
  let values = {};
  for (const started = Date.now(); values.name !== "u:Ana Lima" && Date.now() - started < 15_000;) {
    await page.waitForTimeout(100);
    const acroform = JSON.parse(run("qpdf", ["--json=2", "--json-key=acroform", path])).acroform;
    values = Object.fromEntries(acroform.fields.map((f) => [f.fullname, f.value]));
  }
  await page.screenshot({ path: artifact("tools-form.png") });
  assert.equal(values.name, "u:Ana Lima");
  assert.equal(values.agree, "/Yes");
  assert.equal(values.colour, "u:Green");
  await page.locator("[data-field=agree]").uncheck();
  const agreeWrites = (log) => log.calls.filter((c) => c.cmd === "set_field_value" && c.args?.fieldName === "agree");
  await waitForLog(host, (log) => agreeWrites(log).length >= 2, "the uncheck's write");
  // The write is logged as it arrives and may still be running when the save
  // starts: saved until the file holds it, for at most fifteen seconds.
  let agree;
  for (const started = Date.now(); agree !== "/Off" && Date.now() - started < 15_000;) {
    await save(host);
    const again = JSON.parse(run("qpdf", ["--json=2", "--json-key=acroform", path])).acroform;
    agree = again.fields.find((f) => f.fullname === "agree").value;
  }
  assert.equal(agree, "/Off");
});

test("Add Field hands the drawn rectangle to the root unchanged", async (t) => {
  const w = await world(t, "field.pdf", {});
  if (!w) return;
  const { page } = w;
  await page.getByRole("tab", { name: "Forms", exact: true }).click();
  await page.getByTestId("ribbon").getByRole("button", { name: "Add Field" }).click();
  await toast(page, "Drag on the page to place the form field");
  const s = scale(100);
  await drag(page, { x: 100 * s, y: (792 - 700) * s }, { x: 300 * s, y: (792 - 720) * s });
  const rect = (await page.locator("[data-field-rect]").getAttribute("data-field-rect")).split(",").map(Number);
  [100, 700, 300, 720].forEach((v, i) => near(rect[i], v, 0.5, `rect[${i}]`));
  assert.match(await page.locator("[data-open-dialogs]").first().getAttribute("data-open-dialogs"), /addFormField/);
});

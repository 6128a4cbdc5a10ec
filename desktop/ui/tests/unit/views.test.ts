import { describe, expect, it } from "vitest";
import { pageScale, pdfToScreen, screenToPdf } from "../../src/page/mapping";
import { buildActions, filterActions } from "../../src/palette/paletteModel";
import type { PaletteState } from "../../src/palette/paletteModel";
import { buttonLook, groupVisible, RIBBON } from "../../src/ribbon/ribbonModel";
import type { RibbonState, RibbonTab } from "../../src/ribbon/ribbonModel";
import { typedPage, ZOOM_PRESETS } from "../../src/workspace/StatusBar";
import { MAX_IMAGE_PIXELS, renderDpi } from "../../src/page/PageView";
import { entriesToSave } from "../../src/common/PropertiesDialog";

// A 600 x 800 media box with a crop box from (30, 40), 500 wide and 700 high.
const page = (rotation: number) => ({
  width: 600, height: 800, rotation, crop_x: 30, crop_y: 40, crop_width: 500, crop_height: 700,
});

describe("screen and PDF mapping", () => {
  const s = pageScale(150);
  it("uses zoom / 100 x 150 dpi", () => expect(pageScale(100)).toBeCloseTo(150 / 72));

  it.each([
    // rotation, the image's top-left corner in PDF points, a point 10 px right and 20 px down from it
    [0, { x: 30, y: 740 }, { x: 30 + 10 / s, y: 740 - 20 / s }],
    [90, { x: 30, y: 40 }, { x: 30 + 20 / s, y: 40 + 10 / s }],
    [180, { x: 530, y: 40 }, { x: 530 - 10 / s, y: 40 + 20 / s }],
    [270, { x: 530, y: 740 }, { x: 530 - 20 / s, y: 740 - 10 / s }],
    [450, { x: 30, y: 40 }, { x: 30 + 20 / s, y: 40 + 10 / s }], // taken modulo 360
    [45, { x: 30, y: 740 }, { x: 30 + 10 / s, y: 740 - 20 / s }], // any other value maps as 0
  ])("rotation %i: corners and points", (rotation, corner, point) => {
    const info = page(rotation);
    const origin = screenToPdf(0, 0, info, s);
    expect(origin.x).toBeCloseTo(corner.x);
    expect(origin.y).toBeCloseTo(corner.y);
    const moved = screenToPdf(10, 20, info, s);
    expect(moved.x).toBeCloseTo(point.x);
    expect(moved.y).toBeCloseTo(point.y);
  });

  it.each([0, 90, 180, 270])("rotation %i: a rectangle maps back onto the points it came from", (rotation) => {
    const info = page(rotation);
    const box = pdfToScreen(100, 200, 50, 30, info, s);
    const a = screenToPdf(box.left, box.top, info, s);
    const b = screenToPdf(box.left + box.width, box.top + box.height, info, s);
    expect([Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y)].map((v) => +v.toFixed(6)))
      .toEqual([100, 200, 150, 230]);
    // A page without a crop box uses the media box from the origin.
    const plain = { width: 600, height: 800, rotation };
    const p = screenToPdf(37, 59, plain, s);
    const back = pdfToScreen(p.x, p.y, 0, 0, plain, s);
    expect([back.left, back.top].map((v) => +v.toFixed(6))).toEqual([37, 59]);
  });

  it("without page information maps to the origin and to empty boxes", () => {
    expect(screenToPdf(10, 10, null, 1)).toEqual({ x: 0, y: 0 });
    expect(pdfToScreen(1, 2, 3, 4, null, 1)).toEqual({ left: 0, top: 0, width: 0, height: 0 });
  });
});

const NO_CHANGES = "This document does not allow content modification.";
const NO_NOTES = "This document does not allow adding annotations.";
const state = (over: Partial<RibbonState> = {}): RibbonState => ({
  hasDocument: true, pageCount: 2, tool: "select", canUndo: false, canRedo: false, cloudSaveEnabled: false,
  compareActive: false, formFillActive: false, showFormsDialogActive: false, ...over,
});
const look = (tab: RibbonTab, label: string, s: RibbonState) => {
  const button = RIBBON[tab].flatMap((g) => g.buttons).find((b) => b.label === label);
  if (!button) throw new Error(`no button ${label} in ${tab}`);
  return buttonLook(button, s);
};
const groups = (tab: RibbonTab, s: RibbonState) => RIBBON[tab].filter((g) => groupVisible(g, s)).map((g) => g.caption);

describe("ribbon rules", () => {
  it.each([
    ["Page Layout", "Split", state({ pageCount: 1 }), { enabled: false }],
    ["Page Layout", "Split", state({ pageCount: 2 }), { enabled: true }],
    ["Page Layout", "Split", state({ hasDocument: false, pageCount: 0 }), { enabled: false }],
    ["File", "Save", state({ hasDocument: false }), { enabled: false }],
    ["File", "New", state({ hasDocument: false }), { enabled: true }],
    ["Home", "Undo", state({ canUndo: true }), { enabled: true }],
    ["Home", "Undo", state({ canUndo: true, hasDocument: false }), { enabled: false }],
    ["Home", "Redo", state({ canUndo: true }), { enabled: false }],
    ["Home", "Hand", state({ tool: "hand" }), { active: true }],
    ["Home", "Select", state({ tool: "hand" }), { active: false }],
    ["Review", "Distance", state({ tool: "measure" }), { active: true, enabled: true }],
    ["Review", "Close Compare", state(), { visible: false }],
    ["Review", "Close Compare", state({ compareActive: true, hasDocument: false }), { visible: true, enabled: true }],
    ["Forms", "Fill Forms", state({ formFillActive: true }), { active: true }],
    ["Forms", "Fields", state({ showFormsDialogActive: true }), { active: true }],
    ["File", "Save to Cloud", state(), { enabled: false, tooltip: "Open a PDF from Google Drive first (File → Open Cloud)" }],
    ["Home", "Save to Cloud", state({ cloudSaveEnabled: true }), { enabled: true, tooltip: "Upload changes to Google Drive" }],
    ["Home", "From Webpage", state({ hasDocument: false }), { enabled: true, tooltip: "Save webpage as PDF" }],
    ["Protect", "Mark Redaction", state({ tool: "redact", hasDocument: false }), { active: true, enabled: true }],
    // A file that refuses changes disables the tools that change it, its refusal as their tooltip.
    ["Home", "Type Text", state({ refusals: { modify: NO_CHANGES } }), { enabled: false, tooltip: NO_CHANGES }],
    ["Home", "Edit Object", state({ refusals: { modify: NO_CHANGES } }), { enabled: false, tooltip: NO_CHANGES }],
    ["Home", "Insert Image", state({ refusals: { modify: NO_CHANGES } }), { enabled: false, tooltip: NO_CHANGES }],
    ["Review", "Add Note", state({ refusals: { modify: NO_CHANGES } }), { enabled: true }],
    ["Review", "Add Note", state({ refusals: { annotate: NO_NOTES } }), { enabled: false, tooltip: NO_NOTES }],
    ["Review", "Stamp", state({ refusals: { annotate: NO_NOTES } }), { enabled: false, tooltip: NO_NOTES }],
    ["Home", "Type Text", state({ refusals: { annotate: NO_NOTES } }), { enabled: true }],
    ["Home", "Hand", state({ refusals: { modify: NO_CHANGES, annotate: NO_NOTES } }), { enabled: true }],
    ["Review", "Distance", state({ refusals: { modify: NO_CHANGES, annotate: NO_NOTES } }), { enabled: true }],
  ] as const)("%s / %s", (tab, label, s, expected) => {
    expect(look(tab, label, s)).toMatchObject(expected);
  });

  it.each([
    ["select", true], ["text", true], ["insertText", true], ["highlight", false], ["hand", false],
  ])("the Font group with tool %s shows: %s", (tool, shown) => {
    expect(groups("Home", state({ tool })).includes("Font")).toBe(shown);
  });

  it("the tabs hold their groups in order", () => {
    expect(groups("File", state())).toEqual(["Document", "Info", "Cloud", "Application"]);
    expect(groups("Review", state())).toEqual(
      ["Markup", "Bookmarks", "Search", "Document", "Measure", "Collaboration", "Compare"]);
  });
});

const paletteState = (over: Partial<PaletteState> = {}): PaletteState =>
  ({ hasDocument: true, canUndo: false, canRedo: true, recentFiles: [], ...over });
const labels = (query: string, s = paletteState()) =>
  filterActions(buildActions(s, { run: () => {}, openRecent: () => {} }), query).map((a) => a.label);

describe("command palette", () => {
  it.each([
    ["docx", ["Convert to Word"]],
    ["⌘s", ["Save"]],
    ["  SAVE as ", ["Save As…"]],
    ["zzz-nothing", []],
    ["undo", []],
    ["redo", ["Redo"]],
  ])("query %j lists %j", (query, expected) => expect(labels(query)).toEqual(expected));

  it("lists the document actions only with a document, recent files after the fixed entries", () => {
    const recentFiles = [{ path: "/tmp/a.pdf", name: "a.pdf", timestamp: 1, device_id: "d" }];
    const without = labels("", paletteState({ hasDocument: false, recentFiles }));
    expect(without.slice(-2)).toEqual(["Show Comments", "Open Recent: a.pdf"]);
    expect(without).not.toContain("Save");
    const all = labels("", paletteState({ recentFiles }));
    expect(all.indexOf("Save")).toBe(all.indexOf("Open Recent: a.pdf") + 1);
    expect(all.at(-1)).toBe("Redo");
    expect(labels("/tmp/a", paletteState({ recentFiles }))).toEqual(["Open Recent: a.pdf"]);
  });
});

describe("page number field", () => {
  it.each([["3", 2], ["0", null], ["11", null], ["abc", null], ["2.5", null], [" 10 ", 9]] as const)(
    "%j of 10 pages gives %j", (text, expected) => expect(typedPage(text, 10)).toBe(expected));
});

describe("document properties to save", () => {
  const stored: [string, string][] = [["Producer", "gs"], ["Title", "Old"], ["Custom", "kept"]];
  it("keeps every stored key in order, typed values in place of stored ones, typed-only keys last", () => {
    expect(entriesToSave(stored, { Title: "New", Author: "Me" }))
      .toEqual([["Producer", "gs"], ["Title", "New"], ["Custom", "kept"], ["Author", "Me"]]);
  });
  it("keeps what was typed before the stored entries arrived", () => {
    expect(entriesToSave([], { Title: "Typed early" })).toEqual([["Title", "Typed early"]]);
    expect(entriesToSave(stored, { Title: "Typed early" })[1]).toEqual(["Title", "Typed early"]);
  });
  it("writes an emptied field as empty", () => {
    expect(entriesToSave(stored, { Title: "" })[1]).toEqual(["Title", ""]);
  });
});

describe("page image resolution", () => {
  const letter = { width: 612, height: 792, visual_width: 612, visual_height: 792 };
  const pixels = (dpi: number, p: { visual_width: number; visual_height: number }) =>
    Math.ceil((p.visual_width * dpi) / 72) * Math.ceil((p.visual_height * dpi) / 72);

  it.each(ZOOM_PRESETS)("zoom %i%% asks for an image within the limit, at the zoom's resolution when it fits", (zoom) => {
    const dpi = renderDpi(zoom, letter as never);
    expect(dpi).toBeGreaterThan(0);
    expect(pixels(dpi, letter)).toBeLessThanOrEqual(MAX_IMAGE_PIXELS);
    if (pixels((zoom / 100) * 150, letter) <= MAX_IMAGE_PIXELS) expect(dpi).toBe((zoom / 100) * 150);
  });

  it.each([
    ["a poster", { visual_width: 14400, visual_height: 14400 }],
    ["a long strip", { visual_width: 200, visual_height: 14400 }],
    ["a page of no size", { visual_width: 0, visual_height: 0 }],
  ])("%s stays within the limit at 500%%", (_name, size) => {
    const dpi = renderDpi(500, size as never);
    expect(dpi).toBeGreaterThan(0);
    expect(pixels(dpi, { visual_width: Math.max(1, size.visual_width), visual_height: Math.max(1, size.visual_height) }))
      .toBeLessThanOrEqual(MAX_IMAGE_PIXELS);
  });
});

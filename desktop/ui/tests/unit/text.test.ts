import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import type { PageInfo, TextLineInfo, TextSpanInfo } from "../../src/api/types";
import { copySpan, reformatSpan } from "../../src/app/textActions";
import { pageScale, pdfToScreen } from "../../src/page/mapping";
import {
  blockFont, caretOffset, familyOf, isBold, isItalic, lineHeightOf,
} from "../../src/page/text/fontImitation";
import type { BlockFont, Measure } from "../../src/page/text/fontImitation";
import { spanStyle, standardFontName } from "../../src/page/text/fontNames";
import { finishRunDrag } from "../../src/page/text/RunSelection";
import { commitStaged, dropStaged, stage, stagedOf } from "../../src/page/text/stagedEdits";
import { typedPlacement } from "../../src/page/text/typeText";

afterEach(() => setBackend(null));

function recorder(answers: RecorderScript["answers"]) {
  const script: RecorderScript = { answers };
  setBackend(recorderBackend(script));
  return script;
}

/** Every character 10 px wide at any font. */
const tenEach: Measure = (text) => text.length * 10;

const span = (over: Partial<TextSpanInfo> = {}): TextSpanInfo => ({
  index: 4, text: "Hello", font_name: "F1", base_font: "Times-Roman", font_size: 12.4, x: 100, y: 500, width: 30,
  height: 12, raw_x: 100, raw_y: 500, raw_font_size: 12, color: [0, 0, 0], source_stream_id: null,
  source_stream_gen: null, ...over,
});

const line = (index: number, text = `line ${index}`): TextLineInfo => ({
  line_index: index, text, font_name: "F1", base_font: "Helvetica", font_size: 12, x: 72, y: 700 - index * 14,
  width: 200, height: 12, raw_x: 72, raw_y: 700 - index * 14, raw_font_size: 12, color: [0, 0, 0], spans: [],
});

describe("font imitation", () => {
  it.each([
    ["ABCDEF+CourierNewPSMT", "monospace", false, false],
    ["DejaVuSansMono-Bold", "monospace", true, false],
    ["Times-BoldItalic", "serif", true, true],
    ["Georgia,Bold", "serif", true, false],
    ["NotoSerif-Italic", "serif", false, true],
    ["PTSans-Serif-Regular", "Arial, Helvetica, sans-serif", false, false],
    ["Arial-Black", "Arial, Helvetica, sans-serif", true, false],
    ["Helvetica-Oblique", "Arial, Helvetica, sans-serif", false, true],
    ["ArialMT,B", "Arial, Helvetica, sans-serif", true, false],
  ])("%s: %s, bold %s, italic %s", (base, family, bold, italic) => {
    expect([familyOf(base), isBold(base), isItalic(base)]).toEqual([family, bold, italic]);
  });

  it.each([[0, 12, 1.2], [14.4, 12, 1.2], [18, 12, 1.5], [36, 12, 1.2], [12, 0, 1.2], [NaN, 12, 1.2]])(
    "leading %d at size %d gives line height %d", (leading, size, height) => {
      expect(lineHeightOf(leading, size)).toBeCloseTo(height);
    });

  it("sizes at 0.72 f s and scales the widest line to the block's width, kept in 0.6..1.6", () => {
    const s = pageScale(100);
    expect(blockFont({ base_font: "Helvetica", font_size: 10, leading: 12, width: 100 }, ["a"], s, tenEach).size)
      .toBeCloseTo(10 * s * 0.72);
    expect(blockFont({ base_font: "x", font_size: 10, leading: 0, width: 120 }, ["abcd", "abcdefghij"], 1, tenEach).scale)
      .toBeCloseTo(1.2);
    expect(blockFont({ base_font: "x", font_size: 10, leading: 0, width: 1000 }, ["ab"], 1, tenEach).scale).toBe(1.6);
    expect(blockFont({ base_font: "x", font_size: 10, leading: 0, width: 1 }, ["abcdefgh"], 1, tenEach).scale).toBe(0.6);
    expect(blockFont({ base_font: "x", font_size: 10, leading: 0, width: 50 }, [""], 1, tenEach).scale).toBe(1);
  });

  const font: BlockFont = { family: "serif", bold: false, italic: false, size: 10, lineHeight: 1.5, scale: 2 };
  it.each([
    // x, y (px from the block's top-left) → offset in "abc\ndefgh": line by 15 px rows, x / 2 against 10 px a character
    [0, 0, 0],
    [44, 3, 2], // 22 px: nearer 20 than 30 → before "c"
    [52, 3, 3], // 26 px: nearer 30 → after "c"
    [12, 16, 5], // second line, 6 px → after "d"
    [500, 16, 9], // beyond the line → its end
    [10, 400, 5], // below the text → last line; 5 px is as near 10 as 0 → after "d"
  ])("a click at (%d, %d) puts the caret at %d", (x, y, offset) => {
    expect(caretOffset("abc\ndefgh", x, y, font, tenEach)).toBe(offset);
  });

  it("a 20,000-character paragraph measures only the clicked line's prefixes", () => {
    const lines = Array.from({ length: 400 }, (_, i) => `${i}`.padEnd(49, "x"));
    const text = lines.join("\n");
    expect(text.length).toBeGreaterThanOrEqual(19_999);
    let measured = 0;
    const counting: Measure = (t, f) => {
      measured++;
      return tenEach(t, f);
    };
    const at = caretOffset(text, 2 * 120, 15 * 200 + 1, font, counting);
    expect(at).toBe(200 * 50 + 12);
    expect(measured).toBeLessThanOrEqual(13);
  });
});

describe("font names and the Font group's reading of a run", () => {
  it.each([
    ["Times", true, true, "Times-BoldItalic"], ["Times", true, false, "Times-Bold"], ["Times", false, true, "Times-Italic"],
    ["Times", false, false, "Times-Roman"], ["Courier", true, true, "Courier-BoldOblique"], ["Courier", false, false, "Courier"],
    ["Helvetica", false, true, "Helvetica-Oblique"], ["Comic", true, false, "Helvetica-Bold"],
  ])("%s bold %s italic %s is %s", (family, bold, italic, name) => expect(standardFontName(family, bold, italic)).toBe(name));

  it.each([
    [{ base_font: "Times-Roman", font_name: "F1", font_size: 12.4 }, { family: "Times", bold: false, italic: false, size: 12, embeddedLabel: null }],
    [{ base_font: "ABCDEF+DejaVuSerif-Bold", font_name: "F2", font_size: 9.6 }, { family: "Times", bold: true, italic: false, size: 10, embeddedLabel: "DejaVuSerif-Bold" }],
    [{ base_font: "", font_name: "CourierNew-Italic", font_size: 8 }, { family: "Courier", bold: false, italic: true, size: 8, embeddedLabel: null }],
    [{ base_font: "XYZ+Inter", font_name: "F3", font_size: 11 }, { family: "Helvetica", bold: false, italic: false, size: 11, embeddedLabel: "Inter" }],
  ])("%j reads as %j", (run, style) => expect(spanStyle(run)).toEqual(style));
});

describe("typed text placement", () => {
  const at = (x: number, text = "Hello", fontSize = 12, underline = false) =>
    typedPlacement({ pdf: { x, y: 700 }, text, fontSize, fontName: "Helvetica", underline }, 612);
  it.each([[512, 100], [592, 50], [0, 612]])("clicked at x %d may wrap in %d pt", (x, width) => {
    expect(at(x).maxWidth).toBe(width);
  });
  it("the baseline lies 0.8 size below the box's top; five underlined characters at 10 get 25 pt, 2 below", () => {
    const placed = at(100, "abcde", 10, true);
    expect(placed.baseline).toBe(692);
    expect(placed.underline).toEqual({ x1: 100, y1: 690, x2: 125, y2: 700 });
    expect(at(100).underline).toBeNull();
  });
});

describe("staged line edits", () => {
  afterEach(() => {
    dropStaged("A");
    dropStaged("B");
  });

  it("moving off page 3 commits page 3's two edits in one call; page 5's stays; one line twice sends the last text", async () => {
    const script = recorder({ commit_line_edits: { value: 2 }, get_doc_info: { value: { tab_id: "A" } } });
    stage("A", 3, line(1), "first try");
    stage("A", 3, line(1), "one");
    stage("A", 3, line(2), "two");
    stage("A", 5, line(1), "five");
    const outcome = await commitStaged("A", 3, "reflow");
    const commits = script.calls!.filter((c) => c.cmd === "commit_line_edits");
    expect(commits.map((c) => [c.args.pageIndex, c.args.mode])).toEqual([[3, "reflow"]]);
    const edits = commits[0].args.edits as { old_text: string; new_text: string; font_size: number }[];
    expect(edits.map((e) => [e.old_text, e.new_text])).toEqual([["line 1", "one"], ["line 2", "two"]]);
    expect(edits[0]).toMatchObject({ font_name: "F1", font_size: 12, raw_x: 72, raw_y: 686, display_x: 72, display_y: 686, display_w: 200, display_h: 12, mode: "reflow" });
    expect(outcome).toMatchObject({ applied: 2, message: "Committed 2 edit(s)", type: "success" });
    expect([...stagedOf("A").keys()]).toEqual(["5:1"]);
  });

  it.each([
    [[{ value: 0 }, { value: 2 }], "Committed 2 edit(s); 1 could not be applied", "info", ["3:1"]],
    [[{ value: 0 }, { value: 0 }], "Could not apply edits — text may have changed. Try re-entering edit mode.", "error", ["3:1", "5:1", "5:2"]],
    [[{ error: "locked" }, { value: 2 }], "Commit failed: locked", "error", ["3:1"]],
  ])("answers %j report %s", async (answers, message, type, left) => {
    setBackend(recorderBackend({ answers: { commit_line_edits: answers, get_doc_info: { value: { tab_id: "A" } } } }));
    stage("A", 3, line(1), "x");
    stage("A", 5, line(1), "y");
    stage("A", 5, line(2), "z");
    const outcome = await commitStaged("A", null, "lineLock");
    expect([outcome.message, outcome.type]).toEqual([message, type]);
    expect([...stagedOf("A").keys()]).toEqual(left);
  });

  it("nothing staged sends nothing; a tab's edits go only while its document is the backend's active one", async () => {
    const script = recorder({ commit_line_edits: { value: 1 }, get_doc_info: { value: { tab_id: "B" } } });
    stage("A", 0, line(1), "only in A");
    expect((await commitStaged("B", null, "reflow")).message).toBeNull();
    expect((await commitStaged("A", null, "reflow")).message).toBeNull();
    expect(script.calls!.map((c) => c.cmd)).toEqual(["get_doc_info"]);
    expect([...stagedOf("A").keys()]).toEqual(["0:1"]);
  });
});

describe("restyling the selected run", () => {
  it("blanks it and writes it again in Times-Bold as one undo step, with its underline", async () => {
    const script = recorder({
      begin_undo_group: { value: null }, end_undo_group: { value: null }, edit_text: { value: 1 },
      insert_text_at: { value: null }, add_underline_annotation: { value: null },
    });
    const toasts: string[] = [];
    let done = 0;
    await reformatSpan(span(), { family: "Times", bold: true, italic: false, underline: true, size: 14 }, 2,
      (t) => void toasts.push(t), () => void done++);
    expect(script.calls!.map((c) => c.cmd)).toEqual([
      "begin_undo_group", "edit_text", "insert_text_at", "add_underline_annotation", "end_undo_group",
    ]);
    expect(script.calls![1].args).toMatchObject({ pageIndex: 2, oldText: "Hello", newText: "", spanRawFontSize: 12 });
    expect(script.calls![2].args).toMatchObject({ x: 100, y: 500, text: "Hello", fontSize: 14, maxWidth: 9999, fontName: "Times-Bold" });
    expect(script.calls![3].args).toEqual({ pageIndex: 2, x1: 100, y1: 498, x2: 135, y2: 512 });
    expect([toasts, done]).toEqual([["Text reformatted"], 1]);
  });

  it("a failed insert takes the blanking back with one undo", async () => {
    const script = recorder({
      begin_undo_group: { value: null }, end_undo_group: { value: null }, edit_text: { value: 1 },
      insert_text_at: { error: "no font" }, undo: { value: {} },
    });
    const toasts: string[] = [];
    await reformatSpan(span(), { family: "Times", bold: true, italic: false, underline: false, size: 12 }, 0,
      (t) => void toasts.push(t), () => {});
    expect(script.calls!.map((c) => c.cmd)).toEqual(["begin_undo_group", "edit_text", "insert_text_at", "end_undo_group", "undo"]);
    expect(toasts).toEqual(["Reformat failed: no font"]);
  });

  it("mod+C copies the selected run, nothing without one", async () => {
    const copied: string[] = [];
    const toasts: string[] = [];
    await copySpan(span(), (t) => void toasts.push(t), async (text) => void copied.push(text));
    await copySpan(null, (t) => void toasts.push(t), async (text) => void copied.push(text));
    await copySpan(span(), (t) => void toasts.push(t), async () => { throw new Error("denied"); });
    expect(copied).toEqual(["Hello"]);
    expect(toasts).toEqual(["Text copied", "Failed to copy text"]);
  });
});

describe("moving a run", () => {
  const letter90: PageInfo = { index: 0, width: 612, height: 792, rotation: 90, visual_width: 792, visual_height: 612 };
  it("2 px selects; 40 px right on a 90 degree page moves it 40 px right on screen", async () => {
    const script = recorder({ move_text_overlay: { value: null } });
    const s = pageScale(100);
    const chosen: number[] = [];
    const ctx = { info: letter90, s, pageIndex: 0, redraw: () => {} };
    const toasts: string[] = [];
    await finishRunDrag(span(), { x: 10, y: 10 }, { x: 12, y: 11 }, ctx, (t) => void toasts.push(t), (r) => void chosen.push(r.index));
    expect([chosen, script.calls]).toEqual([[4], []]);
    await finishRunDrag(span(), { x: 10, y: 10 }, { x: 50, y: 10 }, ctx, (t) => void toasts.push(t), () => {});
    const args = script.calls![0].args as Record<string, number>;
    const before = pdfToScreen(100, 500, 30, 12, letter90, s);
    const after = pdfToScreen(args.newPageX, args.newPageY, 30, 12, letter90, s);
    expect(after.left - before.left).toBeCloseTo(40);
    expect(after.top - before.top).toBeCloseTo(0);
    expect(toasts).toEqual(["Text moved"]);
  });
});

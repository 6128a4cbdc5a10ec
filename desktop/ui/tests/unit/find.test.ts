import { describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import type { BookmarkInfoDto } from "../../src/api/types";
import { fieldWrites } from "../../src/forms/FormFieldsDialog";
import { commentTypeLabel } from "../../src/sidebar/CommentsPanel";
import { BOOKMARK_DEPTH_MAX, bookmarkPage, bookmarkRows } from "../../src/bookmarks/BookmarkTree";
import { highlightsOf, redactQuestion, replaceOutcome } from "../../src/find/FindReplaceDialog";

describe("the replace-all toast", () => {
  it.each([
    [1, [], ["Replaced 1 occurrence", "success"]],
    [3, [], ["Replaced 3 occurrences", "success"]],
    [3, [4], ["Replaced 3 occurrences (1 page could not be updated)", "info"]],
    [3, [0, 4], ["Replaced 3 occurrences (2 pages could not be updated)", "info"]],
    [0, [2], ["Replace failed on 1 page(s)", "error"]],
    [0, [], ["No replaceable occurrences found", "info"]],
  ])("%i replaced, pages %j failed: %j", (count, failed, outcome) => expect(replaceOutcome(count, failed)).toEqual(outcome));
});

describe("find", () => {
  it("turns each hit into a highlight of its page and box", () => {
    expect(highlightsOf([{ page_index: 2, snippet: "s", x: 1, y: 2, width: 3, height: 4 }]))
      .toEqual([{ page: 2, x: 1, y: 2, width: 3, height: 4 }]);
  });
  it("quotes the query in the redaction question", () => {
    expect(redactQuestion("Ann")).toBe('Permanently redact all occurrences of "Ann"? This cannot be undone.');
  });
});

describe("bookmark rows", () => {
  const mark = (title: string, children: BookmarkInfoDto[] = [], page: number | null = 0): BookmarkInfoDto =>
    ({ title, page_index: page, children });

  it("lists each bookmark before its children, with its level", () => {
    const tree = [mark("A", [mark("A1", [mark("A1a")]), mark("A2")]), mark("B", [], null)];
    expect(bookmarkRows(tree).map((row) => [row.bookmark.title, row.depth])).toEqual(
      [["A", 0], ["A1", 1], ["A1a", 2], ["A2", 1], ["B", 0]]);
    expect([bookmarkPage(tree[0]), bookmarkPage(tree[1]), bookmarkPage({ title: "x", children: [] })]).toEqual([0, null, null]);
  });

  it("walks 10,000 levels without recursion and shows the deeper ones at the last level", () => {
    let deepest = mark("level 10000");
    for (let level = 9999; level >= 1; level--) deepest = mark(`level ${level}`, [deepest]);
    const rows = bookmarkRows([deepest]);
    expect(rows.length).toBe(10_000);
    expect(rows[BOOKMARK_DEPTH_MAX].depth).toBe(BOOKMARK_DEPTH_MAX);
    expect(rows.at(-1)).toMatchObject({ depth: BOOKMARK_DEPTH_MAX, bookmark: { title: "level 10000" } });
  });
});

describe("form data", () => {
  it("writes every field of the map in its order, touched or not", async () => {
    const script: RecorderScript = { answers: { set_field_value: { value: null } } };
    setBackend(recorderBackend(script));
    for (const write of fieldWrites(new Map([["b", "2"], ["a", ""], ["c", "Yes"]]))) await write();
    expect(script.calls!.map((c) => c.args)).toEqual([
      { fieldName: "b", value: "2" }, { fieldName: "a", value: "" }, { fieldName: "c", value: "Yes" }]);
    setBackend(null);
  });
});

describe("comment type labels", () => {
  it.each([["Text", "Note"], ["FreeText", "Typewriter"], ["Highlight", "Highlight"], ["StrikeOut", "Strikeout"],
    ["Squiggly", "Squiggly"], ["Ink", "Ink"], ["Stamp", "Stamp"], ["Underline", "Underline"], ["Polygon", "Polygon"]])(
    "%s reads %s", (type, label) => expect(commentTypeLabel(type)).toBe(label));
});

import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import * as api from "../../src/api/commands";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import { pageAfterMove } from "../../src/app/pageActions";
import {
  clampSelection, clickSelection, dialogInsertPosition, draggedPages, dropPosition, EMPTY_SELECTION,
  gridInsertPosition, isIdentity, isOpenDocument, newPlaces, reorderAfterDrop,
} from "../../src/pages/organizeModel";
import type { InsertAnchor, InsertLocation, Selection } from "../../src/pages/organizeModel";
import { PAGE_LIST_MAX, parsePageList } from "../../src/pages/pageList";
import { splitBaseName } from "../../src/pages/SplitDialog";
import { rowRange } from "../../src/sidebar/ThumbnailList";

describe("page list parser", () => {
  it.each([
    ["3-1, 0, 2, 2", [1]],
    ["0-2", [0, 1]],
    ["", []],
    ["   ", []],
    ["abc", []],
    ["1-3, 5", [0, 1, 2, 4]],
    [" 5 , 1 - 2 ,x, 2-3", [0, 1, 2, 4]],
    ["1-2-9", [0, 1]], // the first two pieces of a part
    ["-3, 4-", []],
    ["2.5, 1e2, +3", []],
    ["99999999999999999999", []], // beyond any safe number: skipped
    ["1-100000", Array.from({ length: 100000 }, (_, i) => i)],
  ])("%j gives %j", (text, indexes) => expect(parsePageList(text)).toEqual(indexes));

  it.each([
    "1-999999999",
    "1-100001",
    "1-60000, 60001-100001",
    Array.from({ length: 200 }, (_, i) => `${i * 1000 + 1}-${i * 1000 + 1000}`).join(","),
  ])("refuses %s as more than PAGE_LIST_MAX pages", (text) => expect(parsePageList(text)).toBeNull());

  it("counts overlapping ranges once against the cap", () => {
    const text = Array.from({ length: 1000 }, () => `1-${PAGE_LIST_MAX}`).join(",");
    expect(parsePageList(text)).toHaveLength(PAGE_LIST_MAX);
  });
});

describe("organise grid", () => {
  const sel = (pages: number[], anchor: number | null = null): Selection => ({ pages, anchor });
  const none = { toggle: false, range: false };

  it.each([
    [EMPTY_SELECTION, 2, none, sel([2], 2)],
    [sel([1, 2], 2), 4, none, sel([4], 4)],
    [sel([1], 1), 2, { toggle: true, range: false }, sel([1, 2], 2)],
    [sel([1, 2], 2), 1, { toggle: true, range: false }, sel([2], 1)],
    [sel([1], 1), 3, { toggle: false, range: true }, sel([1, 2, 3], 3)],
    [sel([0, 5], 5), 2, { toggle: false, range: true }, sel([0, 2, 3, 4, 5], 2)],
    [EMPTY_SELECTION, 3, { toggle: false, range: true }, sel([3], 3)], // no anchor yet: a plain click
  ])("click on %j at %i with %j", (before, page, mods, after) =>
    expect(clickSelection(before, page, mods)).toEqual(after));

  it.each([
    // pages, dragged, drop position, new order
    [5, [1, 2], 0, [1, 2, 0, 3, 4]], // 2,3 before 1 -> 2,3,1,4,5
    [5, [1, 2], 3, [0, 1, 2, 3, 4]], // right after themselves
    [5, [1, 2], 1, [0, 1, 2, 3, 4]], // right before themselves
    [5, [0], 5, [1, 2, 3, 4, 0]], // after the last tile
    [5, [0, 4], 2, [1, 0, 4, 2, 3]],
    [5, [3, 1], 5, [0, 2, 4, 1, 3]], // dragged pages go in ascending
  ])("%i pages, %j dropped at %i", (count, dragged, position, order) => {
    expect(reorderAfterDrop(count, dragged, position)).toEqual(order);
  });

  it("marks unchanged orders, finds the moved pages' places and drops on the nearer side", () => {
    expect(isIdentity([0, 1, 2])).toBe(true);
    expect(isIdentity([1, 0, 2])).toBe(false);
    expect(newPlaces([1, 2, 0, 3, 4], [1, 2])).toEqual([0, 1]); // the first two tiles selected
    expect(dropPosition(3, 149, 100, 100)).toBe(3);
    expect(dropPosition(3, 150, 100, 100)).toBe(4);
    expect(draggedPages(sel([1, 2]), 2)).toEqual([1, 2]);
    expect(draggedPages(sel([1, 2]), 4)).toEqual([4]);
    expect(clampSelection(sel([1, 4, 6], 6), 5)).toEqual(sel([1, 4], null));
  });

  it("inserts after the highest selected page, or at the end", () => {
    expect(gridInsertPosition([3, 5], 8)).toBe(6); // pages 4 and 6 -> position 6
    expect(gridInsertPosition([], 8)).toBe(8);
  });

  it.each([
    ["after", "last", 2, 5, 1, 5],
    ["before", "first", 2, 5, 1, 0],
    ["after", "current", 2, 5, 1, 3],
    ["before", "current", 2, 5, 1, 2],
    ["before", "number", 0, 5, 4, 3],
    ["after", "number", 0, 5, 99, 5], // kept within the document
    ["before", "number", 0, 5, 0, 0],
  ])("%s %s (current %i of %i, typed %i) inserts at %i", (location, anchor, current, count, typed, position) => {
    expect(dialogInsertPosition(location as InsertLocation, anchor as InsertAnchor, current, count, typed))
      .toBe(position);
  });

  it("recognises the open document's own file in other spellings", () => {
    expect(isOpenDocument("/d/a.pdf", "/d/a.pdf")).toBe(true);
    expect(isOpenDocument("/d//./x/../a.pdf", "/d/a.pdf")).toBe(true);
    expect(isOpenDocument("/d/b.pdf", "/d/a.pdf")).toBe(false);
    expect(isOpenDocument("/d/a.pdf", null)).toBe(false);
    expect([splitBaseName("/d/Report.PDF"), splitBaseName(null), splitBaseName("/d/.pdf")])
      .toEqual(["Report", "document", "document"]);
  });
});

describe("sidebar", () => {
  it.each([
    // from, to, current, current after
    [0, 3, 2, 1], // page 1 onto page 4 while page 3 shows: still page 3, now "2"
    [0, 3, 0, 3], // the moved page itself
    [3, 0, 2, 3],
    [3, 0, 0, 1],
    [1, 2, 4, 4], // beyond both
    [4, 1, 0, 0], // before both
    [2, 4, 4, 3],
    [4, 2, 2, 3],
  ])("a move from %i to %i with %i shown shows %i", (from, to, current, after) =>
    expect(pageAfterMove(current, from, to)).toBe(after));

  it("keeps the visible rows and three on each side", () => {
    expect(rowRange(0, 800, 3)).toEqual({ first: 0, last: 2 });
    expect(rowRange(250 * 260, 800, 500)).toEqual({ first: 247, last: 257 });
    expect(rowRange(499 * 260, 260, 500)).toEqual({ first: 496, last: 499 });
  });
});

describe("withUndoGroupOrNone", () => {
  function record(answers: RecorderScript["answers"]): RecorderScript {
    const script: RecorderScript = { answers };
    setBackend(recorderBackend(script));
    return script;
  }
  afterEach(() => setBackend(null));
  const group = { begin_undo_group: { value: null }, end_undo_group: { value: null }, undo: { value: {} } };

  it("undoes the group once when a later edit fails, and passes the failure on", async () => {
    const script = record({ ...group, remove_page: [{ value: 4 }, { value: 3 }, { error: "refused" }] });
    const edits = [4, 3, 1].map((index) => () => api.removePage(index));
    await expect(api.withUndoGroupOrNone(edits)).rejects.toBe("refused");
    expect(script.calls!.map((call) => call.cmd)).toEqual(
      ["begin_undo_group", "remove_page", "remove_page", "remove_page", "end_undo_group", "undo"]);
  });

  it("undoes nothing when the first edit fails, so no earlier edit is touched", async () => {
    const script = record({ ...group, rotate_page: { error: "refused" } });
    await expect(api.withUndoGroupOrNone([() => api.rotatePage(0, 90)])).rejects.toBe("refused");
    expect(script.calls!.map((call) => call.cmd)).toEqual(["begin_undo_group", "rotate_page", "end_undo_group"]);
  });

  it("runs every edit once in order when all go through", async () => {
    const script = record({ ...group, rotate_page: { value: null } });
    await api.withUndoGroupOrNone([0, 2].map((index) => () => api.rotatePage(index, 270)));
    expect(script.calls!.filter((call) => call.cmd === "rotate_page").map((call) => call.args))
      .toEqual([{ pageIndex: 0, angle: 270 }, { pageIndex: 2, angle: 270 }]);
    expect(script.calls!.some((call) => call.cmd === "undo")).toBe(false);
  });
});

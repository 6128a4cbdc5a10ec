import { describe, expect, it } from "vitest";
import {
  addBatchPaths, addCombinePaths, applyProgress, asBatchProgress, batchFilters, batchOutcome, batchTargetFormats,
  canMove, captureAddress, combinedDefaultPath, combinedText, convertButtonText, folderOf, moveEntry, progressShare,
  resetRows, statusCell, targetChangeClears,
} from "../../src/convert/convertModel";
import type { BatchProgress, BatchRow } from "../../src/convert/convertModel";

describe("the combine list", () => {
  it("appends new paths in their order and skips listed ones, also within one pick", () => {
    const one = addCombinePaths([], ["/a/x.pdf", "/b/y.pdf"]);
    expect(one).toEqual([
      { path: "/a/x.pdf", name: "x.pdf", size: "" }, { path: "/b/y.pdf", name: "y.pdf", size: "" },
    ]);
    const two = addCombinePaths(one, ["/b/y.pdf", "/c/x.pdf", "/c/x.pdf"]);
    expect(two.map((e) => e.path)).toEqual(["/a/x.pdf", "/b/y.pdf", "/c/x.pdf"]);
    expect(addCombinePaths(two, ["/a/x.pdf"])).toBe(two);
  });

  it.each([
    [3, null, -1, false], [3, null, 1, false], [3, 0, -1, false], [3, 0, 1, true],
    [3, 2, 1, false], [3, 2, -1, true], [1, 0, 1, false],
  ] as const)("with %i rows and row %s selected, a move by %i is %s", (length, selected, step, possible) => {
    expect(canMove(length, selected, step)).toBe(possible);
  });

  it("swaps the selected row with its neighbour and the selection follows", () => {
    expect(moveEntry(["a", "b", "c"], 0, 1)).toEqual({ list: ["b", "a", "c"], selected: 1 });
    expect(moveEntry(["a", "b", "c"], 2, -1)).toEqual({ list: ["a", "c", "b"], selected: 1 });
    const list = ["a", "b"];
    expect(moveEntry(list, 1, 1)).toEqual({ list, selected: 1 });
  });

  it.each([
    [["/home/ann/docs/a.pdf", "/tmp/b.pdf"], "/home/ann/docs/Combined.pdf"],
    [["C:\\Users\\ann\\a.pdf"], "C:\\Users\\ann\\Combined.pdf"],
    [["a.pdf"], "Combined.pdf"],
    [[], "Combined.pdf"],
  ])("a list starting %j proposes %s", (paths, proposal) => {
    expect(combinedDefaultPath(addCombinePaths([], paths))).toBe(proposal);
  });

  it("words the outcome with the output's file name", () => {
    expect(combinedText(3, 7, "/out/dir/Combined.pdf")).toBe("Combined 3 files (7 pages) → Combined.pdf");
    expect(folderOf("/out/dir/Combined.pdf")).toBe("/out/dir");
    expect(folderOf("Combined.pdf")).toBe("");
  });
});

const rows = (...paths: string[]): BatchRow[] => addBatchPaths([], paths);
const payload = (current: number, file: string, status: string, message: string | null = null): BatchProgress =>
  ({ current, total: 3, file, status, message, output: null });

describe("the batch dialog's targets and rows", () => {
  it("offers twelve targets, PDF first, with the filter of their kind", () => {
    expect(batchTargetFormats.map((t) => t.id)).toEqual(
      ["pdf", "docx", "xlsx", "pptx", "html", "png", "txt", "md", "csv", "rtf", "json", "ofd"]);
    expect(batchTargetFormats[5]).toEqual({ id: "png", label: "To Images", description: "PDF pages → .png" });
    expect(batchFilters("pdf")).toEqual([{ name: "Convertible Files", extensions:
      ["docx", "pptx", "xlsx", "png", "jpg", "jpeg", "txt", "md", "html", "htm", "csv", "rtf"] }]);
    expect(batchFilters("xlsx")).toEqual([{ name: "PDF Files", extensions: ["pdf"] }]);
  });

  it.each([["docx", "xlsx", false], ["docx", "pdf", true], ["pdf", "ofd", true], ["pdf", "pdf", false]])(
    "changing %s to %s empties the list: %s", (from, to, clears) => expect(targetChangeClears(from, to)).toBe(clears));

  it("matches a payload to the row at its place, so two files of one name keep their own statuses", () => {
    let list = rows("/one/report.pdf", "/two/report.pdf", "/two/notes.pdf");
    list = applyProgress(list, payload(1, "report.pdf", "done"));
    list = applyProgress(list, payload(2, "report.pdf", "error", "damaged"));
    expect(list.map((r) => [r.status, r.message])).toEqual([["done", null], ["error", "damaged"], ["pending", null]]);
  });

  it("falls back to the name when the place does not hold it", () => {
    const list = rows("/one/report.pdf", "/two/report.pdf", "/two/notes.pdf");
    expect(applyProgress(list, payload(9, "report.pdf", "converting")).map((r) => r.status))
      .toEqual(["converting", "converting", "pending"]);
    expect(applyProgress(list, payload(1, "notes.pdf", "done")).map((r) => r.status))
      .toEqual(["pending", "pending", "done"]);
    expect(applyProgress(list, payload(1, "other.pdf", "done"))).toEqual(list);
  });

  it("starts a run afresh and skips listed paths", () => {
    const list = applyProgress(rows("/a.pdf"), payload(1, "a.pdf", "error", "x"));
    expect(resetRows(list)).toEqual([{ path: "/a.pdf", name: "a.pdf", status: "pending", message: null }]);
    expect(addBatchPaths(list, ["/a.pdf", "/b.pdf"]).map((r) => r.status)).toEqual(["error", "pending"]);
  });

  it.each([
    ["converting", null, "Converting…", undefined],
    ["done", null, "✓ Done", undefined],
    ["error", null, "✗ Failed", undefined],
    ["error", "short", "✗ short", "short"],
    ["error", "é".repeat(45), `✗ ${"é".repeat(40)}`, "é".repeat(45)],
    ["cancelled", "Batch cancelled", "Pending", undefined],
    ["pending", null, "Pending", undefined],
  ])("status %s with message %j reads %s", (status, message, text, title) => {
    expect(statusCell({ path: "/a", name: "a", status, message })).toEqual(title ? { text, title } : { text });
  });

  it.each([[0, false, "Convert"], [1, false, "Convert 1 File"], [4, false, "Convert 4 Files"], [4, true, "Converting…"]])(
    "%i files, running %s: %s", (count, running, text) => expect(convertButtonText(count, running)).toBe(text));

  it("reports the outcome, with the first error when any failed", () => {
    expect(batchOutcome({ succeeded: 1, failed: 0, outputs: [], errors: [] }))
      .toEqual({ text: "Converted 1 file successfully", type: "success" });
    expect(batchOutcome({ succeeded: 0, failed: 0, outputs: [], errors: [] }).text).toBe("Converted 0 files successfully");
    expect(batchOutcome({ succeeded: 2, failed: 1, outputs: [], errors: ["b.pdf: broken", "c"] }))
      .toEqual({ text: "Converted 2, failed 1. b.pdf: broken", type: "error" });
    expect(batchOutcome({ succeeded: 0, failed: 1, outputs: [], errors: [] }).text).toBe("Converted 0, failed 1. ");
  });

  it("takes only well-formed progress payloads, and bounds the bar", () => {
    expect(asBatchProgress({ current: 1, total: 2, file: "a.pdf", status: "done" }))
      .toEqual({ current: 1, total: 2, file: "a.pdf", status: "done", message: null, output: null });
    for (const bad of [null, "x", { current: "1", total: 2, file: "a", status: "done" }, { current: 1, total: 2, file: "a" }]) {
      expect(asBatchProgress(bad)).toBeNull();
    }
    expect(progressShare({ current: 1, total: 4 })).toBe(0.25);
    expect(progressShare({ current: 5, total: 4 })).toBe(1);
    expect(progressShare({ current: 1, total: 0 })).toBe(0);
  });
});

describe("the web-page address", () => {
  it.each([
    ["", null], ["   ", null], ["https://", null], [" http:// ", null], ["HTTPS://", "HTTPS://"],
    ["  example.org/a ", "example.org/a"], ["/home/ann/page.html", "/home/ann/page.html"],
  ])("%j is captured as %j", (text, address) => expect(captureAddress(text)).toBe(address));
});

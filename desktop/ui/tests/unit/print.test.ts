import { describe, expect, it } from "vitest";
import {
  clampCopies, clampScale, countText, paperSizeLabel, parsePrintPages, printerListProblem, scaleEstimate, selectedPages,
  sendingText, startPageText,
} from "../../src/print/printModel";

describe("the print dialog's rules", () => {
  it.each([
    ["lpstat failed: lpstat: Scheduler is not running.\n", "No printer is available: the printing service is not running."],
    ["Failed to list printers (lpstat): No such file or directory",
      "No printer is available: the printing system (CUPS) is not installed."],
    ["lpstat failed: timed out after 10 s", "No printer is available: the printing service is not running."],
    ["Permission denied", "No printer is available: Permission denied"],
  ])("a printer list failing with %j says %j", (error, note) => expect(printerListProblem(error)).toBe(note));

  it.each([
    ["2, 2, 5-99", 10, [1, 4, 5, 6, 7, 8, 9]],
    ["3-1", 10, []],
    ["0", 10, []],
    ["abc", 10, []],
    ["1 - 12", 12, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    [" 4 ,, 1 ", 5, [0, 3]],
    ["x-3, 2-y", 5, []],
    ["6", 5, []],
  ])("page text %j on %i pages selects %j", (text, count, pages) => {
    expect(parsePrintPages(text, count)).toEqual(pages);
  });

  it("starts from the whole document and reads the modes", () => {
    expect(startPageText(12)).toBe("1 - 12");
    expect(startPageText(1)).toBe("1");
    expect(selectedPages("pages", startPageText(12), 12, 0)).toHaveLength(12);
    expect(selectedPages("current", "", 5, 3)).toEqual([3]);
    expect(selectedPages("all", "", 3, 1)).toEqual([0, 1, 2]);
  });

  it.each([["0", 1], ["150", 99], ["7", 7], ["", 1], ["x", 1]])("copies %j become %i", (typed, copies) => {
    expect(clampCopies(typed)).toBe(copies);
  });
  it.each([["5", 10], ["500", 400], ["", 100], ["85", 85]])("a custom scale %j becomes %i", (typed, scale) => {
    expect(clampScale(typed)).toBe(scale);
  });

  it("estimates the scale on Letter paper", () => {
    expect(scaleEstimate("fit", 100, "portrait", 612, 792)).toBe(100);
    expect(scaleEstimate("fit", 100, "landscape", 612, 792)).toBe(77);
    expect(scaleEstimate("shrink", 100, "auto", 842, 1191)).toBe(66);
    expect(scaleEstimate("actual", 100, "auto", 842, 1191)).toBe(100);
    expect(scaleEstimate("shrink", 100, "auto", 300, 300)).toBe(100);
    expect(scaleEstimate("custom", 0.4, "auto")).toBe(1);
  });

  it.each([[612, 792, "8.5 × 11 in"], [595, 842, "A4"], [792, 612, "11.0 × 8.5 in"], [842, 1191, "11.7 × 16.5 in"]])(
    "a page of %i × %i points is labelled %s", (w, h, label) => expect(paperSizeLabel(w, h)).toBe(label));

  it("counts pages in words", () => {
    expect(countText(1)).toBe("1 page selected");
    expect(countText(0)).toBe("0 pages selected");
    expect(sendingText(2, "VeloraTest")).toBe("Sending 2 pages to VeloraTest…");
    expect(sendingText(1, "Desk")).toBe("Sending 1 page to Desk…");
  });
});

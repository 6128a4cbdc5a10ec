import { describe, expect, it } from "vitest";
import { pageBox } from "../../src/compare/comparePage";
import { fileLabel } from "../../src/compare/ComparePanes";
import { neighbourDiff } from "../../src/compare/CompareTextDiff";

describe("comparison views", () => {
  it.each([
    // differing pages, current page, step, target
    [[1, 4, 5], 1, 1, 4],
    [[1, 4, 5], 5, 1, 1], // past the last wraps to the first
    [[1, 4, 5], 1, -1, 5], // before the first wraps to the last
    [[1, 4, 5], 4, -1, 1],
    [[1, 4, 5], 0, 1, 1], // off the list: next is the first
    [[1, 4, 5], 0, -1, 5], // off the list: previous is the last
  ])("diff navigation over %j from %i by %i goes to %i", (pages, page, step, target) => {
    expect(neighbourDiff(pages, page, step as 1 | -1)).toBe(target);
  });

  it.each([
    ["/home/user/report.pdf", "report.pdf"],
    ["C:\\Docs\\plan.pdf", "plan.pdf"],
    [null, "Compare"],
    ["/folder/", "Compare"],
  ])("labels %s as %s", (path, label) => expect(fileLabel(path)).toBe(label));

  it("sizes the page box from the displayed size, or 800 x 1000 before any information", () => {
    expect(pageBox(null, 100)).toEqual({ width: 800, height: 1000 });
    const turned = { index: 0, width: 612, height: 792, rotation: 90, visual_width: 792, visual_height: 612 };
    const box = pageBox(turned, 100);
    expect(box.width).toBeCloseTo(1650);
    expect(box.height).toBeCloseTo(1275);
  });
});

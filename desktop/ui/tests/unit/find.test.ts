import { describe, expect, it } from "vitest";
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

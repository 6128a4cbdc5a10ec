import { describe, expect, it } from "vitest";
import { replacedText } from "../../src/find/FindDialog";

describe("the replace-all toast", () => {
  it("counts in words and names unreadable pages from 1", () => {
    expect(replacedText(1, [])).toBe("Replaced 1 occurrence");
    expect(replacedText(0, [])).toBe("Replaced 0 occurrences");
    expect(replacedText(3, [0, 4])).toBe("Replaced 3 occurrences; unreadable pages: 1, 5");
  });
});

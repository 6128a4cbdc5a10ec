import { describe, expect, it } from "vitest";
import type { AccessibilityIssueDto } from "../../src/api/types";
import { findingCounts } from "../../src/checks/AccessibilityDialog";

const finding = (severity: string): AccessibilityIssueDto => ({ severity, code: "X", message: "m", page: null });

describe("accessibility summary", () => {
  it.each([
    [["error", "error"], [{ text: "2 errors", kind: "error" }]],
    [["warning"], [{ text: "1 warning", kind: "warning" }]],
    [["error", "warning", "warning", "info"], [{ text: "1 error", kind: "error" }, { text: "2 warnings", kind: "warning" }]],
    [["info"], []],
    [[], []],
  ])("%j gives %j", (severities, parts) => expect(findingCounts(severities.map(finding))).toEqual(parts));
});

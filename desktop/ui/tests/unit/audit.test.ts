import { describe, expect, it } from "vitest";
import { detailsText, documentName, parseTimestamp } from "../../src/audit/auditModel";

describe("audit entries as the viewer shows them", () => {
  it.each([
    ["2023-11-14T22:13:20+00:00", Date.UTC(2023, 10, 14, 22, 13, 20)],
    ["2023-11-14T22:13:20.123+00:00", Date.UTC(2023, 10, 14, 22, 13, 20, 123)],
    ["2023-11-14T22:13:20.123456789+00:00", Date.UTC(2023, 10, 14, 22, 13, 20, 123)],
    ["2023-11-14T22:13:20.000000100+00:00", Date.UTC(2023, 10, 14, 22, 13, 20)],
    ["2023-11-14T23:13:20.5+01:00", Date.UTC(2023, 10, 14, 22, 13, 20, 500)],
    ["2023-11-14T22:13:20Z", Date.UTC(2023, 10, 14, 22, 13, 20)],
    ["yesterday", null],
    ["2023-11-14 22:13:20", null],
  ])("reads %s", (text, ms) => expect(parseTimestamp(text)).toBe(ms));

  it.each([
    ["/home/ann/report.pdf", "report.pdf"],
    ["C:\\Users\\ann\\report.pdf", "report.pdf"],
    ["mixed/dir\\file.pdf", "file.pdf"],
    ["plain.pdf", "plain.pdf"],
    [null, "—"],
  ])("names the document of %s", (path, name) => expect(documentName(path)).toBe(name));

  it("writes details as compact JSON", () => {
    expect(detailsText({ a: 1, b: "<img>" })).toBe('{"a":1,"b":"<img>"}');
  });
});

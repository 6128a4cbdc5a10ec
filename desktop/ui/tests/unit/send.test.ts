import { describe, expect, it } from "vitest";
import { signedCopyName } from "../../src/signing/signedCopy";

describe("the signed copy's suggested name", () => {
  it.each([
    ["/home/ada/Contract.pdf", "Contract (Signed).pdf"],
    ["/home/ada/Report.PDF", "Report (Signed).pdf"],
    ["C:\\Users\\ada\\Offer.Pdf", "Offer (Signed).pdf"],
    ["/home/ada/twice.pdf.pdf", "twice.pdf (Signed).pdf"],
    ["/home/ada/notes.pdfx", "notes.pdfx (Signed).pdf"],
    ["/home/ada/no extension", "no extension (Signed).pdf"],
    ["/home/ada/.pdf", "Document (Signed).pdf"],
    [null, "Document (Signed).pdf"],
    ["", "Document (Signed).pdf"],
  ])("%s gives %s", (path, name) => {
    expect(signedCopyName(path)).toBe(name);
  });
});

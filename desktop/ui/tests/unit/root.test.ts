import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { errorText, hasMarker, isFileMissing, MARKERS } from "../../src/api/helpers";
import { coalesced } from "../../src/app/coalesced";
import { baseName, makeDuplicateCheck } from "../../src/app/recentFiles";
import { proposedSavePath } from "../../src/app/saveNames";
import { clampZoom, cycleTab, isPrintKey, resolveShortcut } from "../../src/app/shortcuts";
import type { KeyPress, ShortcutContext } from "../../src/app/shortcuts";

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress =>
  ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });
const withDoc: ShortcutContext = { hasDocument: true, inTextField: false, tabCount: 1 };
const noDoc: ShortcutContext = { hasDocument: false, inTextField: false, tabCount: 0 };
const inField: ShortcutContext = { ...withDoc, inTextField: true };

describe("shortcut table", () => {
  it.each([
    [press("p", { ctrlKey: true }), withDoc, "print"],
    [press("p", { ctrlKey: true }), noDoc, null],
    [press("P", { metaKey: true, shiftKey: true }), noDoc, "palette"],
    [press("M", { ctrlKey: true, shiftKey: true }), withDoc, "measure"],
    [press("M", { ctrlKey: true, shiftKey: true }), noDoc, null],
    [press("o", { ctrlKey: true }), noDoc, "open"],
    [press("N", { metaKey: true }), noDoc, "new"],
    [press("Tab", { ctrlKey: true }), { ...withDoc, tabCount: 1 }, null],
    [press("Tab", { ctrlKey: true }), { ...withDoc, tabCount: 3 }, "nextTab"],
    [press("Tab", { ctrlKey: true, shiftKey: true }), { ...withDoc, tabCount: 2 }, "prevTab"],
    [press("z", { ctrlKey: true }), withDoc, "undo"],
    [press("Z", { ctrlKey: true, shiftKey: true }), withDoc, "redo"],
    [press("z", { ctrlKey: true }), inField, null],
    [press("y", { ctrlKey: true }), inField, null],
    [press("y", { ctrlKey: true }), withDoc, "redo"],
    [press("z", { ctrlKey: true }), noDoc, null],
    [press("s", { ctrlKey: true }), withDoc, "save"],
    [press("S", { ctrlKey: true, shiftKey: true }), withDoc, "saveAs"],
    [press("s", { ctrlKey: true }), noDoc, null],
    [press("f", { ctrlKey: true }), withDoc, "find"],
    [press("c", { ctrlKey: true }), inField, null],
    [press("w", { metaKey: true }), withDoc, "close"],
    [press("PageDown"), withDoc, "nextPage"],
    [press("PageUp"), withDoc, "prevPage"],
    [press("PageDown"), noDoc, null],
    [press("Home", { ctrlKey: true }), withDoc, "firstPage"],
    [press("End", { ctrlKey: true }), withDoc, "lastPage"],
    [press("=", { ctrlKey: true }), withDoc, "zoomIn"],
    [press("+", { ctrlKey: true, shiftKey: true }), withDoc, "zoomIn"],
    [press("-", { ctrlKey: true }), withDoc, "zoomOut"],
    [press("0", { ctrlKey: true }), withDoc, "zoomReset"],
    [press("Escape"), withDoc, "escape"],
    [press("z", { ctrlKey: true, altKey: true }), withDoc, null],
    [press("a"), withDoc, null],
  ])("%j with %j gives %s", (key, ctx, action) => expect(resolveShortcut(key, ctx)).toBe(action));

  it("takes mod+P without Shift as the print key only", () => {
    expect(isPrintKey(press("p", { metaKey: true }))).toBe(true);
    expect(isPrintKey(press("P", { ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(isPrintKey(press("p"))).toBe(false);
  });

  it("clamps the zoom and wraps tab cycling", () => {
    expect([clampZoom(0), clampZoom(25 - 25), clampZoom(480 + 25), clampZoom(137.4)]).toEqual([25, 25, 500, 137]);
    expect(cycleTab(2, 3, 1)).toBe(0);
    expect(cycleTab(0, 3, -1)).toBe(2);
  });
});

describe("open de-duplication", () => {
  it("ignores the same key within 1.5 s without renewing the window, whatever came between", () => {
    let now = 0;
    const seen = makeDuplicateCheck(() => now);
    expect(seen("/a.pdf")).toBe(false);
    now = 1000;
    expect(seen("/a.pdf")).toBe(true);
    now = 1600; // 1.6 s after the first record: a repeat at 1.0 s did not renew it
    expect(seen("/a.pdf")).toBe(false);
    expect(seen("/b.pdf")).toBe(false);
    now = 2000; // a's announcement again, after b's: still the same request
    expect(seen("/a.pdf")).toBe(true);
    expect(seen("/b.pdf")).toBe(true);
    now = 3200;
    expect(seen("/a.pdf")).toBe(false);
  });
});

describe("the names save dialogs propose", () => {
  it.each([
    [{ file_path: "/home/ann/Q3 report.pdf", title: "Quarter" }, "pdf", "/home/ann/Q3 report.pdf"],
    [{ file_path: "/home/ann/Q3 report.PDF", title: null }, "docx", "/home/ann/Q3 report.docx"],
    [{ file_path: "C:\\docs\\a.pdf", title: null }, "xlsx", "C:\\docs\\a.xlsx"],
    [{ file_path: "/home/ann/scan", title: null }, "md", "/home/ann/scan.md"],
    [{ file_path: null, title: "Untitled 2" }, "pdf", "Untitled 2.pdf"],
    [{ file_path: null, title: "a/b: c?.pdf" }, "txt", "a b  c.txt"],
    [{ file_path: null, title: "  " }, "pdf", "document.pdf"],
    [null, "csv", "document.csv"],
  ])("%j as %s proposes %s", (doc, extension, proposed) => {
    expect(proposedSavePath(doc, extension)).toBe(proposed);
  });
});

describe("failure markers and names", () => {
  it("finds markers as substrings and the file-missing patterns in any case", () => {
    expect(hasMarker("Open failed: PASSWORD_REQUIRED", MARKERS.passwordRequired)).toBe(true);
    expect(isFileMissing("Failed to read file: No such file or directory (os error 2)")).toBe(true);
    expect(isFileMissing(new Error("ENOENT: gone"))).toBe(true);
    expect(isFileMissing("Failed to parse PDF: bad xref")).toBe(false);
    expect(errorText({ message: "boom" })).toBe("boom");
    expect(errorText(42)).toBe("42");
  });

  it("takes the last path segment after either separator", () => {
    expect(baseName("C:\\docs\\a.pdf")).toBe("a.pdf");
    expect(baseName("/home/u/b.pdf")).toBe("b.pdf");
    expect(baseName("/dir/")).toBe("Unknown");
    expect(baseName(null)).toBe("Unknown");
  });
});

describe("coalesced refresh", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("runs at once when idle, and once more a gap after a burst, not once per call", async () => {
    const finish: Array<() => void> = [];
    let runs = 0;
    const refresh = coalesced(() => {
      runs += 1;
      return new Promise<void>((resolve) => finish.push(resolve));
    }, 200);
    refresh();
    expect(runs).toBe(1);
    for (let i = 0; i < 300; i += 1) refresh();
    finish.shift()!();
    await vi.advanceTimersByTimeAsync(199);
    expect(runs).toBe(1);
    refresh(); // asked during the gap: folded into the run that follows it
    await vi.advanceTimersByTimeAsync(1);
    expect(runs).toBe(2);
    finish.shift()!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(runs).toBe(2);
    refresh();
    expect(runs).toBe(3);
  });

  it("goes on after a failed run", async () => {
    let runs = 0;
    const refresh = coalesced(async () => {
      runs += 1;
      throw new Error("backend gone");
    }, 50);
    refresh();
    refresh();
    await vi.advanceTimersByTimeAsync(50);
    expect(runs).toBe(2);
  });
});

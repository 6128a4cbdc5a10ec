import { afterEach, describe, expect, it } from "vitest";
import { setBackend } from "../../src/api/adapter";
import { recorderBackend } from "../../src/api/recorder";
import type { RecorderScript } from "../../src/api/recorder";
import type { OptimizeResultInfo, PermissionsDto } from "../../src/api/types";
import {
  applyHeaderFooter, convertDocument, exportTablesOfPage, flattenDocument, formatFilterName, optimizeDocument, optimizeSummary,
  removeHeaderFooter,
} from "../../src/app/documentActions";
import type { DocumentRoot } from "../../src/app/documentActions";
import { compressSizeText, exportSizeText, optimizeSizeText } from "../../src/app/sizeText";
import {
  allZonesEmpty, batesArgs, batesPreview, BATES_START, expandMacros, headerFooterDefaults, headerFooterToSend,
  hexToRgb, insertMacro, previewFileName, previewPageIndex, WATERMARK_START, watermarkParams,
} from "../../src/marks/markModel";
import { runBates } from "../../src/marks/BatesDialog";
import { compressedPath, compressOutcome } from "../../src/optimize/CompressDialog";
import { permissionLabel, PERMISSION_KEYS, runDecrypt, runEncrypt } from "../../src/protect/SecurityDialog";

const result = (original: number, optimized: number, counts: Partial<OptimizeResultInfo> = {}): OptimizeResultInfo => ({
  objects_removed: 0, streams_recompressed: 0, duplicates_merged: 0, images_downsampled: 0,
  original_size: original, optimized_size: optimized, ...counts,
});

describe("size texts", () => {
  it.each([
    [0, "1 KB", "0 KB", "0.0 KB"],
    [500, "1 KB", "0 KB", "0.5 KB"],
    [1536, "2 KB", "2 KB", "1.5 KB"],
    [1_048_575, "1024 KB", "1024 KB", "1024.0 KB"],
    [1_048_576, "1.00 MB", "1024 KB", "1024.0 KB"],
    [5_242_880, "5.00 MB", "5.0 MB", "5120.0 KB"],
    [10_485_760, "10.00 MB", "10.0 MB", "10240.0 KB"],
  ])("%i bytes: compress %s, optimise %s, export %s", (bytes, compress, optimize, exported) => {
    expect([compressSizeText(bytes), optimizeSizeText(bytes), exportSizeText(bytes)]).toEqual([compress, optimize, exported]);
  });
});

describe("optimise and compress reports", () => {
  it.each([
    [result(2_000_000, 1_000_000, { images_downsampled: 1 }),
      "Optimized: 1.9 MB → 977 KB (50.0% reduction). 1 images downsampled."],
    [result(4096, 4096), "Optimized: 4 KB → 4 KB (0.0% reduction)."],
    [result(0, 0), "Optimized: 0 KB → 0 KB (0% reduction)."],
    [result(10_240, 5_120, { objects_removed: 3, streams_recompressed: 2, duplicates_merged: 1 }),
      "Optimized: 10 KB → 5 KB (50.0% reduction). 3 objects removed, 2 streams compressed, 1 duplicates merged."],
  ])("%j reads %s", (info, text) => expect(optimizeSummary(info)).toBe(text));

  it.each([
    [result(500, 500), ["Saved copy (1 KB). The file was already well compressed.", "info"]],
    [result(500, 600), ["Saved copy (1 KB). The file was already well compressed.", "info"]],
    [result(10_485_760, 5_242_880), ["Compressed: 10.00 MB → 5.00 MB (50% smaller)", "success"]],
  ])("compressing %j reports %j", (info, outcome) => expect(compressOutcome(info)).toEqual(outcome));

  it.each([
    ["/home/ann/q3.pdf", "/home/ann/q3-compressed.pdf"],
    ["/home/ann/Q3.PDF", "/home/ann/Q3-compressed.pdf"],
    ["/home/ann/notes.pdf.bak", "/home/ann/notes.pdf.bak-compressed.pdf"],
    [null, "document-compressed.pdf"],
  ])("the copy of %s is proposed as %s", (path, copy) => expect(compressedPath(path)).toBe(copy));
});

describe("watermark parameters", () => {
  const form = (over: Partial<typeof WATERMARK_START>) => ({ ...WATERMARK_START, ...over });

  it("sends the start values in the command's key order, 30% as 0.3 and grey as 128/255", () => {
    const outcome = watermarkParams(WATERMARK_START, 0);
    expect(outcome).toEqual({
      params: {
        text: "CONFIDENTIAL", font_size: 60, rotation: 45, opacity: 0.3, color: [128 / 255, 128 / 255, 128 / 255],
        h_align: "center", v_align: "middle", pages_type: "all",
      },
    });
    expect(Object.keys("params" in outcome ? outcome.params : {})).toEqual(
      ["text", "font_size", "rotation", "opacity", "color", "h_align", "v_align", "pages_type"]);
  });

  it.each([
    [{ pages: "current" as const }, 2, { pages_type: "current", custom_pages: [2] }],
    [{ pages: "even" as const, pageList: "1-3" }, 2, { pages_type: "even" }],
    [{ pages: "odd" as const }, 2, { pages_type: "odd" }],
    [{ pages: "custom" as const, pageList: "5, 1-3, 2" }, 0, { pages_type: "custom", custom_pages: [0, 1, 2, 4] }],
    [{ pages: "custom" as const, pageList: "0-2" }, 0, { pages_type: "custom", custom_pages: [0, 1] }],
  ])("%j on page index %i sends %j", (over, page, want) => {
    const outcome = watermarkParams(form(over), page);
    if (!("params" in outcome)) throw new Error(outcome.alert);
    expect({ pages_type: outcome.params.pages_type, ...("custom_pages" in outcome.params
      ? { custom_pages: outcome.params.custom_pages } : {}) }).toEqual(want);
  });

  it.each([
    [{ text: "   " }, "Please enter watermark text."],
    [{ pages: "custom" as const, pageList: "0" }, "Please enter a valid page range (e.g. 1-3, 5)."],
    [{ pages: "custom" as const, pageList: "5-3" }, "Please enter a valid page range (e.g. 1-3, 5)."],
    [{ pages: "custom" as const, pageList: "abc" }, "Please enter a valid page range (e.g. 1-3, 5)."],
    [{ pages: "custom" as const, pageList: "1-999999999" }, "Please enter a valid page range (e.g. 1-3, 5)."],
  ])("%j stops with %s", (over, alert) => expect(watermarkParams(form(over), 0)).toEqual({ alert }));

  it.each([["100000", 200], ["3", 8], ["", 60], ["abc", 60], ["72.5", 72.5]])(
    "font size %j goes out as %d", (typed, sent) => {
      const outcome = watermarkParams(form({ fontSize: typed }), 0);
      expect("params" in outcome && outcome.params.font_size).toBe(sent);
    });

  it.each([["#808080", [128, 128, 128]], ["#FF0000", [255, 0, 0]], ["#0a0b0c", [10, 11, 12]], ["red", [128, 128, 128]]])(
    "%s is %j over 255", (hex, bytes) => expect(hexToRgb(hex)).toEqual(bytes.map((b) => b / 255)));
});

describe("header and footer", () => {
  const values = { page: 5, pages: 12, date: "1/2/2025", fileName: "q3.pdf" };

  it.each([
    ["Page {page} of {pages}", "Page 5 of 12"],
    ["{filename} {date} {page}{page}", "q3.pdf 1/2/2025 55"],
    ["{Page} {unknown} {pages", "{Page} {unknown} {pages"],
  ])("%s previews as %s", (text, shown) => expect(expandMacros(text, values)).toBe(shown));

  it.each([["/Users/x/Reports/q3.pdf", "q3.pdf"], ["C:\\docs\\a.pdf", "a.pdf"], [null, "document.pdf"], [undefined, "document.pdf"]])(
    "the file name of %s is %s", (path, name) => expect(previewFileName(path)).toBe(name));

  it("previews the page shown, at most the last one", () => {
    expect([previewPageIndex(0, 12), previewPageIndex(11, 12), previewPageIndex(20, 12)]).toEqual([0, 11, 11]);
  });

  it("inserts at the target's end and knows when every zone is empty", () => {
    const config = insertMacro(insertMacro(headerFooterDefaults, "headerLeft", "{date}"), "footerCenter", " {filename}");
    expect([config.headerLeft, config.footerCenter]).toEqual(["{date}", "Page {page} of {pages} {filename}"]);
    expect(allZonesEmpty(headerFooterDefaults)).toBe(false);
    expect(allZonesEmpty({ ...headerFooterDefaults, footerCenter: "" })).toBe(true);
  });

  it("clamps every number into its field's range at sending, and keeps the sixteen keys in order", () => {
    const sent = headerFooterToSend({
      ...headerFooterDefaults, fontSize: 100_000, marginTop: -5, marginBottom: 500, marginLeft: 0, marginRight: 12.5,
      startPageNumber: 0,
    });
    expect([sent.fontSize, sent.marginTop, sent.marginBottom, sent.marginLeft, sent.marginRight, sent.startPageNumber])
      .toEqual([24, 0, 200, 0, 12.5, 1]);
    expect(headerFooterToSend({ ...headerFooterDefaults, fontSize: 0, startPageNumber: 1e300 }))
      .toMatchObject({ fontSize: 6, startPageNumber: Number.MAX_SAFE_INTEGER });
    expect(Object.keys(sent)).toEqual([
      "headerLeft", "headerCenter", "headerRight", "footerLeft", "footerCenter", "footerRight", "fontSize", "fontName",
      "color", "marginTop", "marginBottom", "marginLeft", "marginRight", "startPageNumber", "pageRange", "customPages"]);
  });
});

describe("Bates numbers", () => {
  const form = (over: Partial<typeof BATES_START>) => ({ ...BATES_START, ...over });

  it.each([
    [{ prefix: "ABC-", suffix: "-CONF" }, "ABC-000001-CONF"],
    [{ start: "1234567" }, "1234567"],
    [{ digits: "" }, "000001"],
    [{ digits: "0" }, "000001"],
    [{ digits: "40", start: "7" }, "000000000007"],
    [{ start: "", digits: "3" }, "000"],
    [{ start: "-5", digits: "2" }, "00"],
  ])("%j previews %s", (over, shown) => expect(batesPreview(form(over))).toBe(shown));

  it.each([
    [{}, { start: 1, digits: 6, fontSize: 10 }],
    [{ digits: "", fontSize: "" }, { start: 1, digits: 6, fontSize: 10 }],
    [{ digits: "0", fontSize: "0", start: "abc" }, { start: 0, digits: 6, fontSize: 10 }],
    [{ digits: "40", fontSize: "100", start: "99999999999999999999" }, { start: Number.MAX_SAFE_INTEGER, digits: 12, fontSize: 36 }],
    [{ digits: "-3", fontSize: "2" }, { start: 1, digits: 1, fontSize: 4 }],
  ])("%j sends %j", (over, numbers) => expect(batesArgs(form(over))).toMatchObject(numbers));
});

describe("permission labels", () => {
  it("reads each key with blanks and capitals", () => {
    expect(PERMISSION_KEYS.map(permissionLabel)).toEqual(
      ["Print", "Modify", "Copy", "Annotate", "Fill Forms", "Extract", "Assemble", "Print High Quality"]);
  });
});

// Handlers against a recorded backend.
function recorded(answers: RecorderScript["answers"], dialogs: RecorderScript["dialogs"] = []) {
  const script: RecorderScript = { answers, dialogs };
  setBackend(recorderBackend(script));
  const toasts: [string, string | undefined][] = [];
  const events: string[] = [];
  const root: DocumentRoot = {
    hasDocument: true, currentPage: 2, showToast: (text, type) => void toasts.push([text, type]),
    setDocInfo: () => void events.push("docInfo"), setPages: () => void events.push("pages"),
    redraw: () => void events.push("redraw"), refreshUndo: async () => void events.push("undo state"),
    setLoading: (on) => void events.push(on ? "busy" : "idle"), running: new Set(),
  };
  const calls = () => script.calls!;
  return { script, root, toasts, events, calls };
}

const REFRESH = { get_doc_info: { value: { page_count: 3 } }, get_all_page_info: { value: [] } };

describe("document handlers", () => {
  afterEach(() => setBackend(null));
  const allowed: PermissionsDto = {
    print: false, modify: true, copy: false, annotate: true, fill_forms: true, extract: true, assemble: true,
    print_high_quality: true,
  };

  it("encrypts with the user password as the owner's when that field is empty", async () => {
    const w = recorded({ encrypt_with_permissions: [{ value: null }, { error: "Failed to write encrypted PDF: denied" }] });
    expect(await runEncrypt({ algorithm: "rc4-40", userPassword: "u1", ownerPassword: "", permissions: allowed },
      (text, type) => void w.toasts.push([text, type]))).toBe(true);
    expect(await runEncrypt({ algorithm: "aes-256", userPassword: "u1", ownerPassword: "o1", permissions: allowed },
      (text, type) => void w.toasts.push([text, type]))).toBe(false);
    expect(w.calls().map((c) => c.args)).toEqual([
      { algorithm: "rc4-40", userPassword: "u1", ownerPassword: "u1", permissions: allowed },
      { algorithm: "aes-256", userPassword: "u1", ownerPassword: "o1", permissions: allowed },
    ]);
    expect(w.toasts).toEqual([["Document encrypted and saved", "success"],
      ["Encrypt failed: Failed to write encrypted PDF: denied", "error"]]);
  });

  it("asks for the decryption password only when the field is empty, and sends \"\" when cancelled", async () => {
    const w = recorded({ decrypt_pdf: [{ value: null }, { error: "Invalid password" }, { value: null }] });
    const asked: string[] = [];
    const toast = (text: string, type?: string) => void w.toasts.push([text, type]);
    const ask = (answer: string | null) => async (message: string) => {
      asked.push(message);
      return answer;
    };
    expect(await runDecrypt("typed", ask("never"), toast)).toBe(true);
    expect(await runDecrypt("", ask(null), toast)).toBe(false);
    expect(await runDecrypt("", ask("given"), toast)).toBe(true);
    expect(w.calls().map((c) => c.args.password)).toEqual(["typed", "", "given"]);
    expect(asked).toEqual(["Enter decryption password:", "Enter decryption password:"]);
    expect(w.toasts[1]).toEqual(["Decrypt failed: Invalid password", "error"]);
  });

  it("optimises with 0 for no downsampling, refreshes, redraws and reports", async () => {
    const w = recorded({ optimize_pdf: { value: result(0, 0) }, ...REFRESH });
    await optimizeDocument(w.root, null);
    expect(w.calls()[0]).toEqual({ cmd: "optimize_pdf", args: { targetDpi: 0 } });
    expect(w.events).toEqual(["busy", "docInfo", "pages", "redraw", "idle"]);
    expect(w.toasts).toEqual([["Optimized: 0 KB → 0 KB (0% reduction).", "success"]]);
  });

  it("starts nothing while the same handler still runs", async () => {
    const w = recorded({ optimize_pdf: { value: result(10, 5) }, ...REFRESH });
    await Promise.all([optimizeDocument(w.root, 150), optimizeDocument(w.root, 150)]);
    expect(w.calls().filter((c) => c.cmd === "optimize_pdf")).toEqual([{ cmd: "optimize_pdf", args: { targetDpi: 150 } }]);
    await optimizeDocument(w.root, 72);
    expect(w.calls().filter((c) => c.cmd === "optimize_pdf").length).toBe(2);
  });

  it("applies headers and footers, refreshing the undo state, and shows failures with their prefix", async () => {
    const w = recorded({ add_header_footer: [{ value: null }, { error: "Document forbids changes" }], ...REFRESH });
    expect(await applyHeaderFooter(w.root, headerFooterDefaults)).toBe(true);
    expect(w.calls()[0]).toEqual({ cmd: "add_header_footer", args: { config: headerFooterDefaults } });
    expect(w.events).toEqual(["busy", "docInfo", "pages", "redraw", "undo state", "idle"]);
    expect(await applyHeaderFooter(w.root, headerFooterDefaults)).toBe(false);
    expect(w.toasts).toEqual([["Headers & footers applied successfully", "success"],
      ["Error applying headers & footers: Document forbids changes", "error"]]);
  });

  it("shows the removal's own explanation bare", async () => {
    const w = recorded({ remove_header_footer: { error: "The last change did not add headers or footers" } });
    await removeHeaderFooter(w.root);
    expect(w.toasts).toEqual([["The last change did not add headers or footers", "error"]]);
  });

  it("flattens and reports both counts", async () => {
    const w = recorded({ flatten_pdf: { value: { annotations: 1, forms: 1 } } });
    await flattenDocument(w.root);
    expect(w.toasts).toEqual([["Flattened 1 annotation(s) and 1 form field(s)", "success"]]);
    expect(w.events).toContain("redraw");
  });

  it.each([
    ["docx", "Word Document"], ["xlsx", "Excel Spreadsheet"], ["pptx", "PowerPoint"], ["html", "HTML"],
    ["png", "PNG Image"], ["txt", "Text File"], ["md", "Markdown"], ["csv", "CSV"], ["rtf", "Rich Text"],
    ["json", "JSON"], ["ofd", "OFD Document"], ["epub", "EPUB"],
  ])("the %s filter is named %s", (format, name) => expect(formatFilterName(format)).toBe(name));

  it("converts to Markdown through its command, proposing the document's own name, and the page shown to PNG", async () => {
    const doc = { value: { page_count: 3, file_path: "/home/ann/Q3 report.pdf", tab_id: "t1", title: "Q3" } };
    const w = recorded({ convert_to_markdown: { value: 1536 }, save_page_as_png: { value: 2048 }, get_doc_info: doc },
      ["/out/document.md", "/out/page.png", null]);
    const asked: unknown[] = [];
    const saveDialog = recorderBackend(w.script).saveDialog;
    setBackend({ ...recorderBackend(w.script), saveDialog: async (options) => {
      asked.push(options);
      return saveDialog(options);
    } });
    await convertDocument(w.root, "md");
    await convertDocument(w.root, "png");
    await convertDocument(w.root, "docx");
    expect(asked[0]).toEqual({ defaultPath: "/home/ann/Q3 report.md", filters: [{ name: "Markdown", extensions: ["md"] }] });
    expect(w.calls().filter((c) => c.cmd !== "get_doc_info")).toEqual([
      { cmd: "convert_to_markdown", args: { savePath: "/out/document.md" } },
      { cmd: "save_page_as_png", args: { pageIndex: 2, savePath: "/out/page.png" } },
    ]);
    expect(w.toasts).toEqual([["Exported MD (1.5 KB)", "success"], ["Exported PNG (2.0 KB)", "success"]]);
  });

  it("exports the page's tables to the file proposed after the page shown, and says when there were none", async () => {
    const w = recorded({ export_page_tables: [{ value: 2 }, { value: 0 }, { error: "No tables on this page" }] },
      ["/t1.xlsx", "/t2.xlsx", "/t3.xlsx", null]);
    const asked: unknown[] = [];
    const backend = recorderBackend(w.script);
    setBackend({ ...backend, saveDialog: async (options) => (asked.push(options), backend.saveDialog(options)) });
    for (let i = 0; i < 4; i++) await exportTablesOfPage(w.root);
    expect(asked[0]).toEqual({ defaultPath: "Page 3 Tables.xlsx", filters: [{ name: "Excel", extensions: ["xlsx"] }] });
    expect(w.calls().map((c) => c.args)).toEqual(["/t1.xlsx", "/t2.xlsx", "/t3.xlsx"].map((savePath) => ({ pageIndex: 2, savePath })));
    expect(w.toasts).toEqual([["Exported tables from page 3", "success"], ["No tables exported", "info"],
      ["No tables on this page", "error"]]);
  });

  it("stamps Bates numbers, singular for one page", async () => {
    const w = recorded({ add_bates_numbers: [{ value: 1 }, { value: 3 }, { error: "No document open" }] });
    const toast = (text: string, type?: string) => void w.toasts.push([text, type]);
    await runBates({ ...BATES_START, prefix: "ABC-", digits: "0" }, toast);
    await runBates({ ...BATES_START, fontSize: "100000" }, toast);
    await runBates(BATES_START, toast);
    expect(w.calls()[0].args).toEqual(
      { prefix: "ABC-", suffix: "", start: 1, digits: 6, fontSize: 10, position: "bottom-center" });
    expect(w.calls()[1].args.fontSize).toBe(36);
    expect(w.toasts).toEqual([["Bates numbers added to 1 page", "success"], ["Bates numbers added to 3 pages", "success"],
      ["Error: No document open", "error"]]);
  });
});

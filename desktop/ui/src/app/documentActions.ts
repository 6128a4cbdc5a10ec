// The root's document handlers: optimise in place, watermark, header and
// footer and their removal, conversion to another format, extracted text,
// the page's tables, and flattening. Each calls its command, refreshes what
// the root shows and ends in one toast; plain functions of their root, so a
// test drives them with a recorded backend.
import { useMemo, useRef } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import { saveDialog } from "../api/shell";
import type { DocInfo, OptimizeResultInfo, PageInfo } from "../api/types";
import type { HeaderFooterConfig, WatermarkParams } from "../marks/markModel";
import { proposedSavePath } from "./saveNames";
import { exportSizeText, optimizeSizeText } from "./sizeText";
import type { ShowToast } from "./toasts";

export interface DocumentRoot {
  hasDocument: boolean;
  currentPage: number;
  showToast: ShowToast;
  setDocInfo: (doc: DocInfo) => void;
  setPages: (pages: PageInfo[]) => void;
  redraw: () => void;
  refreshUndo: () => Promise<void>;
  setLoading: (loading: boolean) => void;
  /** The names of the handlers now running: a second start of one does nothing meanwhile. */
  running: Set<string>;
}

/** Runs `work` unless the handler `name` already runs; Busy for its duration. */
async function once(root: DocumentRoot, name: string, work: () => Promise<void>): Promise<void> {
  if (!root.hasDocument || root.running.has(name)) return;
  root.running.add(name);
  root.setLoading(true);
  try {
    await work();
  } finally {
    root.running.delete(name);
    root.setLoading(false);
  }
}

async function refresh(root: DocumentRoot): Promise<void> {
  const [doc, pages] = await Promise.all([api.getDocInfo(), api.getAllPageInfo()]);
  root.setDocInfo(doc);
  root.setPages(pages);
}

/** "Optimized: {original} → {optimized} ({percent}% reduction)." and the counts above 0. */
export function optimizeSummary(result: OptimizeResultInfo): string {
  const { original_size: original, optimized_size: optimized } = result;
  const percent = original === 0 ? "0" : (((original - optimized) / original) * 100).toFixed(1);
  const counts: [number, string][] = [
    [result.objects_removed, "objects removed"],
    [result.streams_recompressed, "streams compressed"],
    [result.duplicates_merged, "duplicates merged"],
    [result.images_downsampled, "images downsampled"],
  ];
  const phrases = counts.filter(([n]) => n > 0).map(([n, words]) => `${n} ${words}`);
  const head = `Optimized: ${optimizeSizeText(original)} → ${optimizeSizeText(optimized)} (${percent}% reduction).`;
  return phrases.length ? `${head} ${phrases.join(", ")}.` : head;
}

/** Optimises the open document in place; none downsamples no image (sent as 0). */
export function optimizeDocument(root: DocumentRoot, targetDpi: number | null): Promise<void> {
  return once(root, "optimize", async () => {
    try {
      const result = await api.optimizePdf(targetDpi ?? 0);
      await refresh(root);
      root.redraw();
      root.showToast(optimizeSummary(result), "success");
    } catch (error) {
      root.showToast(`Error: ${errorText(error)}`, "error");
    }
  });
}

/** Whether the watermark went on (the dialog closes then). */
export async function applyWatermark(root: DocumentRoot, params: WatermarkParams): Promise<boolean> {
  let done = false;
  await once(root, "watermark", async () => {
    try {
      await api.addWatermark({ ...params });
      done = true;
      await refresh(root);
      root.redraw();
      root.showToast("Watermark applied successfully", "success");
    } catch (error) {
      root.showToast(`Error applying watermark: ${errorText(error)}`, "error");
    }
  });
  return done;
}

/** Whether the headers and footers went on (the dialog closes then). */
export async function applyHeaderFooter(root: DocumentRoot, config: HeaderFooterConfig): Promise<boolean> {
  let done = false;
  await once(root, "headerFooter", async () => {
    try {
      await api.addHeaderFooter({ ...config });
      done = true;
      await refresh(root);
      root.redraw();
      await root.refreshUndo();
      root.showToast("Headers & footers applied successfully", "success");
    } catch (error) {
      root.showToast(`Error applying headers & footers: ${errorText(error)}`, "error");
    }
  });
  return done;
}

export function removeHeaderFooter(root: DocumentRoot): Promise<void> {
  return once(root, "headerFooter", async () => {
    try {
      await api.removeHeaderFooter();
      await refresh(root);
      root.redraw();
      await root.refreshUndo();
      root.showToast("Headers and footers removed", "success");
    } catch (error) {
      root.showToast(errorText(error), "error");
    }
  });
}

const FORMAT_FILTERS: Record<string, string> = {
  docx: "Word Document", xlsx: "Excel Spreadsheet", pptx: "PowerPoint", html: "HTML", png: "PNG Image",
  txt: "Text File", md: "Markdown", csv: "CSV", rtf: "Rich Text", json: "JSON", ofd: "OFD Document",
};

const CONVERTERS: Record<string, (path: string) => Promise<unknown>> = {
  docx: api.convertToDocx, xlsx: api.convertToXlsx, pptx: api.convertToPptx, html: api.convertToHtml,
  txt: api.convertToTxt, md: api.convertToMarkdown, csv: api.convertToCsv, rtf: api.convertToRtf,
  json: api.convertToJson, ofd: api.convertToOfd,
};

/** The save dialog's filter name of a format; an unknown one in capitals. */
export function formatFilterName(format: string): string {
  return FORMAT_FILTERS[format] ?? format.toUpperCase();
}

/** Writes the document, or the page shown for "png", in another format to a file the user picks. */
export async function convertDocument(root: DocumentRoot, format: string): Promise<void> {
  if (!root.hasDocument) return;
  const filters = [{ name: formatFilterName(format), extensions: [format] }];
  const doc = await api.getDocInfo().catch(() => null);
  const path = await saveDialog({ defaultPath: proposedSavePath(doc, format), filters }).catch(() => null);
  if (!path) return;
  try {
    const convert = CONVERTERS[format];
    if (format !== "png" && !convert) throw `Unknown export format: ${format}`;
    const bytes = format === "png" ? await api.savePageAsPng(root.currentPage, path) : await convert(path);
    root.showToast(`Exported ${format.toUpperCase()} (${exportSizeText(Number(bytes))})`, "success");
  } catch (error) {
    root.showToast(`Export failed: ${errorText(error)}`, "error");
  }
}

/** Saves the document's text to a file the user picks. */
export async function extractTextToFile(root: DocumentRoot): Promise<void> {
  if (!root.hasDocument) return;
  const filters = [{ name: "Text Files", extensions: ["txt"] }];
  const path = await saveDialog({ defaultPath: "extracted.txt", filters }).catch(() => null);
  if (!path) return;
  try {
    const bytes = await api.saveTextToFile(path);
    root.showToast(`Text saved (${exportSizeText(bytes)})`, "success");
  } catch (error) {
    root.showToast(`Error: ${errorText(error)}`, "error");
  }
}

/** Writes the tables of the page shown to a spreadsheet the user picks. */
export async function exportTablesOfPage(root: DocumentRoot): Promise<void> {
  if (!root.hasDocument) return;
  const n = root.currentPage + 1;
  const filters = [{ name: "Excel", extensions: ["xlsx"] }];
  const path = await saveDialog({ defaultPath: `Page ${n} Tables.xlsx`, filters }).catch(() => null);
  if (!path) return;
  await once(root, "pageTables", async () => {
    try {
      const count = Number(await api.exportPageTables(root.currentPage, path));
      if (count > 0) root.showToast(`Exported tables from page ${n}`, "success");
      else root.showToast("No tables exported", "info");
    } catch (error) {
      root.showToast(errorText(error), "error");
    }
  });
}

/** Turns the annotations and form fields into page content. */
export function flattenDocument(root: DocumentRoot): Promise<void> {
  return once(root, "flatten", async () => {
    try {
      const result = await api.flattenPdf();
      root.showToast(`Flattened ${result.annotations} annotation(s) and ${result.forms} form field(s)`, "success");
      root.redraw();
    } catch (error) {
      root.showToast(errorText(error), "error");
    }
  });
}

/** The handlers bound to the root's current state; the returned functions never change. */
export function useDocumentActions(root: Omit<DocumentRoot, "running">) {
  const running = useRef(new Set<string>());
  const ref = useRef<DocumentRoot>({ ...root, running: running.current });
  ref.current = { ...root, running: running.current };
  return useMemo(() => {
    const r = () => ref.current;
    return {
      optimize: (targetDpi: number | null) => optimizeDocument(r(), targetDpi),
      watermark: (params: WatermarkParams) => applyWatermark(r(), params),
      headerFooter: (config: HeaderFooterConfig) => applyHeaderFooter(r(), config),
      removeHeaderFooter: () => removeHeaderFooter(r()),
      convert: (format: string) => convertDocument(r(), format),
      /** The ribbon's and palette's entries of the handlers that open no dialog. */
      callbacks: {
        onExtractText: () => void extractTextToFile(r()),
        onExportPageTables: () => void exportTablesOfPage(r()),
        onFlatten: () => void flattenDocument(r()),
      },
    };
  }, []);
}

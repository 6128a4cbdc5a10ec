// The root's review-package handlers: export the open document's annotations
// to a package file, and import one, asking before a package made for another
// document is merged in; the comparison's open and close, whose document the
// comparison hook keeps; and the scan imports, from image files or a scanner.
// Plain functions of their dependencies.
import { pickedPath, pickedPaths } from "../api/adapter";
import type { Unlisten } from "../api/backendTypes";
import * as api from "../api/commands";
import { errorText, hasMarker, MARKERS } from "../api/helpers";
import { listen, openDialog, saveDialog } from "../api/shell";
import type { DocInfo } from "../api/types";
import type { ShowToast } from "./toasts";

const REVIEW_FILTER = [{ name: "Review package", extensions: ["json"] }];
export const MISMATCH_QUESTION = "Import anyway? Annotations may not align with this document.";

export interface ReviewDeps {
  hasDocument: boolean;
  showToast: ShowToast;
  redraw: () => void;
  setLoading: (loading: boolean) => void;
  /** The yes/no question of a mismatching package; true imports it anyway. */
  confirm: (question: string) => boolean;
}

export async function exportReview(deps: ReviewDeps): Promise<void> {
  if (!deps.hasDocument) return;
  const path = await saveDialog({ defaultPath: "review-package.json", filters: REVIEW_FILTER }).catch(() => null);
  if (!path) return;
  try {
    const n = await api.saveReviewPackage(path);
    deps.showToast(`Exported ${n} annotation(s) for shared review.`, "success");
  } catch (error) {
    deps.showToast(errorText(error), "error");
  }
}

export async function importReview(deps: ReviewDeps): Promise<void> {
  if (!deps.hasDocument) return;
  const picked = await openDialog({ multiple: false, filters: REVIEW_FILTER }).catch(() => null);
  const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
  if (!path) return;
  deps.setLoading(true);
  try {
    const n = await api.loadReviewPackage(path, true, false);
    deps.showToast(`Imported ${n} annotation(s) from review package.`, "success");
    deps.redraw();
  } catch (error) {
    if (!hasMarker(error, MARKERS.fingerprintMismatch)) {
      deps.showToast(errorText(error), "error");
      return;
    }
    if (!deps.confirm(`${errorText(error)}\n\n${MISMATCH_QUESTION}`)) return;
    try {
      const n = await api.loadReviewPackage(path, true, true);
      deps.showToast(`Imported ${n} annotation(s) (fingerprint override).`, "info");
      deps.redraw();
    } catch (again) {
      deps.showToast(errorText(again), "error");
    }
  } finally {
    deps.setLoading(false);
  }
}

const COMPARE_FILTER = [{ name: "PDF", extensions: ["pdf"] }];

export interface CompareDeps {
  showToast: ShowToast;
  /** Keeps the comparison document, at its page 0. */
  show: (doc: DocInfo) => void;
  /** Forgets the comparison document; its page goes back to 0. */
  forget: () => void;
}

/** The file picked in the open dialog becomes the comparison document. */
export async function openComparison(deps: CompareDeps): Promise<void> {
  const picked = await openDialog({ multiple: false, filters: COMPARE_FILTER }).catch(() => null);
  const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
  if (!path) return;
  try {
    deps.show(await api.openComparePdf(path));
    deps.showToast("Comparison document opened", "info");
  } catch (error) {
    deps.showToast(`Failed to open comparison: ${errorText(error)}`, "error");
  }
}

/** Ends the comparison here whatever the backend answers. */
export function closeComparison(deps: CompareDeps): void {
  void api.closeCompare().catch(() => undefined);
  deps.forget();
}

export const SCAN_FILTER = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "tif", "tiff", "webp"] }];
// The platform's own advice: on Linux scanners come through SANE.
export const NO_SCANNER = "No scanner found. Install a SANE driver for your scanner.";

/** A running scan: the scanner's last reported percentage, null before its first report. */
export interface ScanProgress {
  percent: number | null;
}

export interface ScanDeps {
  showToast: ShowToast;
  setLoading: (loading: boolean) => void;
  /** The running scan's progress; null once it has ended. */
  showScanProgress: (progress: ScanProgress | null) => void;
  /** Shows the document the backend now has active as a new tab. */
  install: (doc: DocInfo) => Promise<void>;
  addRecent: (path: string, name: string) => Promise<void>;
}

async function installScanned(deps: ScanDeps, path: unknown): Promise<void> {
  await deps.install(await api.getDocInfo());
  if (typeof path === "string" && path) await deps.addRecent(path, path.split(/[/\\]/).pop() || "Scanned Document.pdf");
}

/** Images picked in the open dialog (starting in the scan folder) become one PDF. */
export async function importScans(deps: ScanDeps): Promise<void> {
  const defaultPath = await api.scanTempDir().catch(() => undefined);
  const picked = await openDialog({ multiple: true, defaultPath, filters: SCAN_FILTER }).catch(() => null);
  const paths = pickedPaths(picked);
  if (!paths.length) return;
  deps.setLoading(true);
  try {
    const saved = await api.importScansAsPdf(paths);
    await installScanned(deps, saved);
    deps.showToast(`Imported ${paths.length} scan(s) as PDF`, "success");
  } catch (error) {
    deps.showToast(errorText(error), "error");
  } finally {
    deps.setLoading(false);
  }
}

/** Runs the scan with its "scan-progress" reports shown, until it ends either way. */
async function withScanProgress<T>(deps: ScanDeps, scan: () => Promise<T>): Promise<T> {
  deps.showScanProgress({ percent: null });
  let unlisten: Unlisten | null = null;
  try {
    unlisten = await listen("scan-progress", ({ percent }) => deps.showScanProgress({ percent }));
    return await scan();
  } finally {
    unlisten?.();
    deps.showScanProgress(null);
  }
}

/** Scans from the first scanner found. */
export async function scanFromDevice(deps: ScanDeps): Promise<void> {
  try {
    const scanners = (await api.listScanners()) as { id?: string }[];
    if (!scanners.length) {
      deps.showToast(NO_SCANNER, "error");
      return;
    }
    deps.setLoading(true);
    const result = (await withScanProgress(deps, () => api.scanFromDevice(scanners[0].id ?? null))) as
      { pdf_path?: string | null; message?: string };
    if (result.pdf_path) await installScanned(deps, result.pdf_path);
    deps.showToast(result.message ?? "", result.pdf_path ? "success" : "info");
  } catch (error) {
    deps.showToast(errorText(error), "error");
  } finally {
    deps.setLoading(false);
  }
}

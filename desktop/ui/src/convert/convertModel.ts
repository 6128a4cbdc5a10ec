// What the combine, batch-convert and web-page dialogs decide, apart from how
// they look: the combine list and its moves, the batch targets, filters,
// rows and texts, and the check of a typed web address.
import type { DialogFilter } from "../api/backendTypes";
import { baseName } from "../app/recentFiles";

export interface CombineEntry {
  path: string;
  name: string;
  size: string;
}

/** The folder part of a path (before its last separator), or "" when it has none. */
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return cut < 0 ? "" : path.slice(0, cut);
}

function separatorOf(folder: string): string {
  return folder.includes("\\") && !folder.includes("/") ? "\\" : "/";
}

/** The list with the paths not yet in it appended, in their order. */
export function addCombinePaths(list: CombineEntry[], paths: string[]): CombineEntry[] {
  const known = new Set(list.map((entry) => entry.path));
  const added: CombineEntry[] = [];
  for (const path of paths) {
    if (known.has(path)) continue;
    known.add(path);
    added.push({ path, name: baseName(path, path), size: "" });
  }
  return added.length ? [...list, ...added] : list;
}

/** Whether the selected row can move by `step` (-1 up, +1 down). */
export function canMove(length: number, selected: number | null, step: -1 | 1): boolean {
  if (selected === null) return false;
  const to = selected + step;
  return to >= 0 && to < length;
}

/** Swaps the selected row with its neighbour; returns the list and where the selection went. */
export function moveEntry<T>(list: T[], selected: number, step: -1 | 1): { list: T[]; selected: number } {
  if (!canMove(list.length, selected, step)) return { list, selected };
  const next = [...list];
  const to = selected + step;
  [next[selected], next[to]] = [next[to], next[selected]];
  return { list: next, selected: to };
}

/** The save dialog's proposal: Combined.pdf beside the first file. */
export function combinedDefaultPath(list: CombineEntry[]): string {
  const folder = list.length ? folderOf(list[0].path) : "";
  return folder ? `${folder}${separatorOf(folder)}Combined.pdf` : "Combined.pdf";
}

export function combinedText(files: number, pages: number, output: string): string {
  return `Combined ${files} files (${pages} pages) → ${baseName(output, output)}`;
}

export interface BatchTarget {
  id: string;
  label: string;
  description: string;
}

export const batchTargetFormats: BatchTarget[] = [
  { id: "pdf", label: "To PDF", description: "Word, images, text → PDF" },
  { id: "docx", label: "To Word", description: "PDF → .docx" },
  { id: "xlsx", label: "To Excel", description: "PDF → .xlsx" },
  { id: "pptx", label: "To PowerPoint", description: "PDF → .pptx" },
  { id: "html", label: "To HTML", description: "PDF → .html" },
  { id: "png", label: "To Images", description: "PDF pages → .png" },
  { id: "txt", label: "To Text", description: "PDF → .txt" },
  { id: "md", label: "To Markdown", description: "PDF → .md" },
  { id: "csv", label: "To CSV", description: "PDF → .csv" },
  { id: "rtf", label: "To RTF", description: "PDF → .rtf" },
  { id: "json", label: "To JSON", description: "PDF → .json" },
  { id: "ofd", label: "To OFD", description: "PDF → .ofd" },
];

const CONVERTIBLE = ["docx", "pptx", "xlsx", "png", "jpg", "jpeg", "txt", "md", "html", "htm", "csv", "rtf"];

export function batchFilters(target: string): DialogFilter[] {
  return target === "pdf"
    ? [{ name: "Convertible Files", extensions: CONVERTIBLE }]
    : [{ name: "PDF Files", extensions: ["pdf"] }];
}

/** Whether a change of target asks for another kind of input, which empties the list. */
export function targetChangeClears(from: string, to: string): boolean {
  return (from === "pdf") !== (to === "pdf");
}

export interface BatchRow {
  path: string;
  name: string;
  status: string;
  message: string | null;
}

export interface BatchProgress {
  current: number;
  total: number;
  file: string;
  status: string;
  message: string | null;
  output: string | null;
}

export interface BatchResult {
  succeeded: number;
  failed: number;
  outputs: string[];
  errors: string[];
}

/** The rows with the paths not yet listed appended as pending. */
export function addBatchPaths(rows: BatchRow[], paths: string[]): BatchRow[] {
  const known = new Set(rows.map((row) => row.path));
  const added: BatchRow[] = [];
  for (const path of paths) {
    if (known.has(path)) continue;
    known.add(path);
    added.push({ path, name: baseName(path, path), status: "pending", message: null });
  }
  return added.length ? [...rows, ...added] : rows;
}

export function resetRows(rows: BatchRow[]): BatchRow[] {
  return rows.map((row) => ({ ...row, status: "pending", message: null }));
}

/**
 * The rows after one progress payload. `current` is the file's 1-based place
 * in the run's list, so two files of one name in different folders keep
 * their own statuses; a payload whose place does not hold that name falls
 * back to every row of the name.
 */
export function applyProgress(rows: BatchRow[], progress: BatchProgress): BatchRow[] {
  const update = (row: BatchRow): BatchRow => ({ ...row, status: progress.status, message: progress.message ?? null });
  const at = progress.current - 1;
  if (Number.isInteger(at) && rows[at]?.name === progress.file) {
    return rows.map((row, i) => (i === at ? update(row) : row));
  }
  return rows.map((row) => (row.name === progress.file ? update(row) : row));
}

const STATUS_CUT = 40;

/** The status cell's text and, for a failure with a message, its tooltip. */
export function statusCell(row: BatchRow): { text: string; title?: string } {
  switch (row.status) {
    case "converting": return { text: "Converting…" };
    case "done": return { text: "✓ Done" };
    case "error":
      return row.message
        ? { text: `✗ ${Array.from(row.message).slice(0, STATUS_CUT).join("")}`, title: row.message }
        : { text: "✗ Failed" };
    default: return { text: "Pending" };
  }
}

export function convertButtonText(count: number, running: boolean): string {
  if (running) return "Converting…";
  if (count === 0) return "Convert";
  return `Convert ${count} ${count === 1 ? "File" : "Files"}`;
}

export function batchOutcome(result: BatchResult): { text: string; type: "success" | "error" } {
  if (result.failed === 0) {
    const noun = result.succeeded === 1 ? "file" : "files";
    return { text: `Converted ${result.succeeded} ${noun} successfully`, type: "success" };
  }
  return { text: `Converted ${result.succeeded}, failed ${result.failed}. ${result.errors[0] ?? ""}`, type: "error" };
}

/** The payload as a progress record, or null when it is not one. */
export function asBatchProgress(payload: unknown): BatchProgress | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Partial<BatchProgress>;
  if (typeof p.current !== "number" || typeof p.total !== "number" || typeof p.file !== "string") return null;
  if (typeof p.status !== "string") return null;
  return {
    current: p.current, total: p.total, file: p.file, status: p.status,
    message: typeof p.message === "string" ? p.message : null, output: typeof p.output === "string" ? p.output : null,
  };
}

/** The progress bar's filled share, 0 to 1. */
export function progressShare(progress: { current: number; total: number }): number {
  if (!(progress.total > 0)) return 0;
  return Math.min(1, Math.max(0, progress.current / progress.total));
}

export const CAPTURE_STATUS = "Loading page and creating PDF… (this may take a few seconds)";

/** The trimmed address to capture, or null when nothing was typed past a bare scheme. */
export function captureAddress(text: string): string | null {
  const address = text.trim();
  return address === "" || address === "https://" || address === "http://" ? null : address;
}

// The print dialog's rules apart from its look: which pages a choice
// selects, the bounds of typed numbers, the scale estimate on Letter paper
// and the paper label of a page.

export type PageMode = "all" | "current" | "pages";
export type ScaleMode = "fit" | "actual" | "shrink" | "custom";
export type Orientation = "auto" | "portrait" | "landscape";

export interface PrinterInfo {
  name: string;
  is_default: boolean;
}

/** The 0-based pages a page text selects: ascending, each once, within 1..pageCount. */
export function parsePrintPages(text: string, pageCount: number): number[] {
  const chosen = new Set<number>();
  const add = (n: number) => {
    if (n >= 1 && n <= pageCount) chosen.add(n - 1);
  };
  for (const raw of text.split(",")) {
    const item = raw.trim();
    if (!item) continue;
    if (item.includes("-")) {
      const [first, second] = item.split("-");
      const a = Number.parseInt(first.trim(), 10);
      const b = Number.parseInt((second ?? "").trim(), 10);
      if (Number.isNaN(a) || Number.isNaN(b) || a > b) continue;
      for (let n = Math.max(a, 1); n <= Math.min(b, pageCount); n++) add(n);
    } else {
      const n = Number.parseInt(item, 10);
      if (!Number.isNaN(n)) add(n);
    }
  }
  return [...chosen].sort((x, y) => x - y);
}

export function selectedPages(mode: PageMode, text: string, pageCount: number, currentPage: number): number[] {
  if (mode === "current") return [currentPage];
  if (mode === "all") return Array.from({ length: pageCount }, (_, i) => i);
  return parsePrintPages(text, pageCount);
}

export const startPageText = (pageCount: number) => (pageCount >= 2 ? `1 - ${pageCount}` : "1");

function bounded(value: string, low: number, high: number, fallback: number): number {
  const n = Number.parseInt(value, 10);
  if (Number.isNaN(n)) return fallback;
  return Math.min(high, Math.max(low, n));
}
export const clampCopies = (value: string) => bounded(value, 1, 99, 1);
export const clampScale = (value: string) => bounded(value, 10, 400, 100);

/** The percentage the sizing gives the page on Letter paper, rounded. */
export function scaleEstimate(mode: ScaleMode, custom: number, orientation: Orientation,
  width = 612, height = 792): number {
  if (mode === "actual") return 100;
  if (mode === "custom") return Math.round(Math.max(1, custom));
  const [pw, ph] = orientation === "landscape" ? [792, 612] : [612, 792];
  const fit = 100 * Math.min(pw / width, ph / height);
  return Math.round(mode === "shrink" ? Math.min(100, fit) : fit);
}

export function paperSizeLabel(width: number, height: number): string {
  const [w, h] = [width / 72, height / 72];
  const near = (a: number, b: number) => Math.abs(a - b) <= 0.15;
  if (near(w, 8.5) && near(h, 11)) return "8.5 × 11 in";
  if (near(w, 8.27) && near(h, 11.69)) return "A4";
  return `${w.toFixed(1)} × ${h.toFixed(1)} in`;
}

export const countText = (count: number) => `${count} ${count === 1 ? "page" : "pages"} selected`;
export const sendingText = (count: number, printer: string) =>
  `Sending ${count} ${count === 1 ? "page" : "pages"} to ${printer}…`;

/**
 * The printer row's note when the printers could not be listed: the print
 * system's own words stay out of sight, what the user can do is said.
 */
export function printerListProblem(error: string): string {
  if (error.startsWith("Failed to list printers (lpstat)")) {
    return "No printer is available: the printing system (CUPS) is not installed.";
  }
  if (error.startsWith("lpstat failed")) {
    return "No printer is available: the printing service is not running.";
  }
  return `No printer is available: ${error}`;
}

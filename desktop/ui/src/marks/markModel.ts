// What the page-mark dialogs send and preview, without any view: the
// watermark's parameter record, the header-and-footer configuration with its
// macros and insert target, and the Bates numbers' arguments. Numbers the
// user typed outside a field's range are brought into it here, at sending,
// after the fallbacks for fields that hold no number.
import { parsePageList } from "../pages/pageList";

/** `value` brought into [min, max]. */
export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value));
}

/** The number a field holds, or null for a field without one (empty or not a number). */
function numberIn(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

/** The integer a field starts with, or null (the fields that read whole numbers). */
function integerIn(text: string): number | null {
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : null;
}

/** The three components from 0 to 1 of "#rrggbb"; grey for anything else. */
export function hexToRgb(hex: string): [number, number, number] {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!match) return [128 / 255, 128 / 255, 128 / 255];
  return [match[1], match[2], match[3]].map((pair) => Number.parseInt(pair, 16) / 255) as [number, number, number];
}

// Watermark

export type WatermarkPages = "all" | "current" | "even" | "odd" | "custom";

export interface WatermarkForm {
  text: string;
  fontSize: string;
  color: string;
  opacity: number;
  rotation: number;
  vAlign: "top" | "middle" | "bottom";
  hAlign: "left" | "center" | "right";
  pages: WatermarkPages;
  pageList: string;
}

export const WATERMARK_START: WatermarkForm = {
  text: "CONFIDENTIAL", fontSize: "60", color: "#808080", opacity: 30, rotation: 45, vAlign: "middle",
  hAlign: "center", pages: "all", pageList: "",
};

export const WATERMARK_SIZE = { min: 8, max: 200, fallback: 60 };

/** The argument of add_watermark, keys in the command's order. */
export interface WatermarkParams {
  text: string;
  font_size: number;
  rotation: number;
  opacity: number;
  color: [number, number, number];
  h_align: string;
  v_align: string;
  pages_type: WatermarkPages;
  custom_pages?: number[];
}

export const WATERMARK_ALERTS = {
  noText: "Please enter watermark text.",
  badRange: "Please enter a valid page range (e.g. 1-3, 5).",
} as const;

/** The parameters to send, or the alert that stops the apply. */
export function watermarkParams(form: WatermarkForm, currentPage: number):
  { params: WatermarkParams } | { alert: string } {
  if (!form.text.trim()) return { alert: WATERMARK_ALERTS.noText };
  let customPages: number[] = [];
  if (form.pages === "current") customPages = [currentPage];
  if (form.pages === "custom") {
    customPages = parsePageList(form.pageList) ?? [];
    if (!customPages.length) return { alert: WATERMARK_ALERTS.badRange };
  }
  const size = numberIn(form.fontSize) ?? WATERMARK_SIZE.fallback;
  const params: WatermarkParams = {
    text: form.text,
    font_size: clamp(size, WATERMARK_SIZE.min, WATERMARK_SIZE.max),
    rotation: form.rotation,
    opacity: form.opacity / 100,
    color: hexToRgb(form.color),
    h_align: form.hAlign,
    v_align: form.vAlign,
    pages_type: form.pages,
  };
  if (customPages.length) params.custom_pages = customPages;
  return { params };
}

// Header and footer

export const ZONES = ["headerLeft", "headerCenter", "headerRight", "footerLeft", "footerCenter", "footerRight"] as const;
export type Zone = (typeof ZONES)[number];

/** The configuration of add_header_footer, all sixteen keys in the command's order. */
export interface HeaderFooterConfig {
  headerLeft: string;
  headerCenter: string;
  headerRight: string;
  footerLeft: string;
  footerCenter: string;
  footerRight: string;
  fontSize: number;
  fontName: string;
  color: [number, number, number];
  marginTop: number;
  marginBottom: number;
  marginLeft: number;
  marginRight: number;
  startPageNumber: number;
  pageRange: "all" | "odd" | "even" | "custom";
  customPages: string;
}

export const headerFooterDefaults: HeaderFooterConfig = {
  headerLeft: "", headerCenter: "", headerRight: "", footerLeft: "", footerCenter: "Page {page} of {pages}",
  footerRight: "", fontSize: 10, fontName: "Helvetica", color: [0, 0, 0], marginTop: 36, marginBottom: 36,
  marginLeft: 36, marginRight: 36, startPageNumber: 1, pageRange: "all", customPages: "",
};

export const HF_FONTS = ["Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Bold", "Courier-Bold"];

export const HF_COLOURS: [label: string, value: [number, number, number]][] = [
  ["Black", [0, 0, 0]], ["Dark Gray", [0.3, 0.3, 0.3]], ["Gray", [0.5, 0.5, 0.5]], ["Blue", [0.1, 0.1, 0.6]],
  ["Red", [0.7, 0.1, 0.1]],
];

export const HF_MACROS: [label: string, macro: string][] = [
  ["Page Number", "{page}"], ["Total Pages", "{pages}"], ["Date", "{date}"], ["File Name", "{filename}"],
];

/** The number fields' ranges; the start page has no upper end but the largest exact number. */
export const HF_RANGES = {
  fontSize: { min: 6, max: 24 },
  margin: { min: 0, max: 200 },
  startPageNumber: { min: 1, max: Number.MAX_SAFE_INTEGER },
};

/** A number field's value as the configuration holds it: the typed number, 0 when emptied. */
export function typedNumber(text: string): number {
  return numberIn(text) ?? 0;
}

/** The configuration to send: the dialog's values with every number inside its field's range. */
export function headerFooterToSend(config: HeaderFooterConfig): HeaderFooterConfig {
  const margin = (value: number) => clamp(value, HF_RANGES.margin.min, HF_RANGES.margin.max);
  return {
    ...config,
    fontSize: clamp(config.fontSize, HF_RANGES.fontSize.min, HF_RANGES.fontSize.max),
    marginTop: margin(config.marginTop),
    marginBottom: margin(config.marginBottom),
    marginLeft: margin(config.marginLeft),
    marginRight: margin(config.marginRight),
    startPageNumber: Math.trunc(clamp(config.startPageNumber, HF_RANGES.startPageNumber.min,
      HF_RANGES.startPageNumber.max)),
  };
}

export function allZonesEmpty(config: HeaderFooterConfig): boolean {
  return ZONES.every((zone) => config[zone] === "");
}

/** The configuration with `macro` appended to the insert target's text. */
export function insertMacro(config: HeaderFooterConfig, target: Zone, macro: string): HeaderFooterConfig {
  return { ...config, [target]: config[target] + macro };
}

/** The last component of the document's path, or "document.pdf" for a document without one. */
export function previewFileName(path: string | null | undefined): string {
  const name = path?.split(/[/\\]/).pop();
  return name || "document.pdf";
}

export interface PreviewValues {
  page: number;
  pages: number;
  date: string;
  fileName: string;
}

/** A zone's text with its macros expanded as the preview shows them. */
export function expandMacros(text: string, values: PreviewValues): string {
  return text.replace(/\{(page|pages|date|filename)\}/g, (_, name: string) => {
    switch (name) {
      case "page": return String(values.page);
      case "pages": return String(values.pages);
      case "date": return values.date;
      default: return values.fileName;
    }
  });
}

/** The previewed page: the page shown, at most the last one (0-based). */
export function previewPageIndex(currentPage: number, pageCount: number): number {
  return Math.max(0, Math.min(currentPage, pageCount - 1));
}

// Bates numbers

export interface BatesForm {
  prefix: string;
  suffix: string;
  start: string;
  digits: string;
  fontSize: string;
  position: string;
}

export const BATES_START: BatesForm = {
  prefix: "", suffix: "", start: "1", digits: "6", fontSize: "10", position: "bottom-center",
};

export const BATES_POSITIONS: [value: string, label: string][] = [
  ["bottom-left", "Bottom Left"], ["bottom-center", "Bottom Center"], ["bottom-right", "Bottom Right"],
  ["top-left", "Top Left"], ["top-center", "Top Center"], ["top-right", "Top Right"],
];

export const BATES_RANGES = {
  start: { min: 0, max: Number.MAX_SAFE_INTEGER, fallback: 0 },
  digits: { min: 1, max: 12, fallback: 6 },
  fontSize: { min: 4, max: 36, fallback: 10 },
};

/** The arguments of add_bates_numbers: non-numbers and 0 fall back, then each is clamped. */
export function batesArgs(form: BatesForm) {
  const { start, digits, fontSize } = BATES_RANGES;
  const nonZero = (n: number | null) => (n === 0 ? null : n);
  return {
    prefix: form.prefix,
    suffix: form.suffix,
    start: clamp(integerIn(form.start) ?? start.fallback, start.min, start.max),
    digits: clamp(nonZero(integerIn(form.digits)) ?? digits.fallback, digits.min, digits.max),
    fontSize: clamp(nonZero(integerIn(form.fontSize)) ?? fontSize.fallback, fontSize.min, fontSize.max),
    position: form.position,
  };
}

/** The prefix, the start number zero-padded to the digit count (longer numbers whole), the suffix. */
export function batesPreview(form: BatesForm): string {
  const args = batesArgs(form);
  return `${args.prefix}${String(args.start).padStart(args.digits, "0")}${args.suffix}`;
}

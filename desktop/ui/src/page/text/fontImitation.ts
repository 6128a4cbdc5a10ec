// How the editors imitate the page's font: family, weight, slant, CSS size,
// line height and horizontal scale of a block, the simpler rule of the line
// editor, and the caret offset under a click. The measurer is passed in, so
// the rules run without a browser; the page uses one cached canvas context.

export interface CssFont {
  family: string;
  bold: boolean;
  italic: boolean;
  /** CSS pixels. */
  size: number;
}

export type Measure = (text: string, font: CssFont) => number;

export interface BlockFont extends CssFont {
  lineHeight: number;
  scale: number;
}

const SANS = "Arial, Helvetica, sans-serif";

export function familyOf(baseFont: string): string {
  if (/courier|mono/i.test(baseFont)) return "monospace";
  if (/times|serif|georgia|garamond/i.test(baseFont) && !/sans/i.test(baseFont)) return "serif";
  return SANS;
}

export function isBold(baseFont: string): boolean {
  return /bold|black|heavy/i.test(baseFont) || /[-,]b$/i.test(baseFont);
}

export function isItalic(baseFont: string): boolean {
  return /italic|oblique/i.test(baseFont);
}

export function lineHeightOf(leading: number, fontSize: number): number {
  const ratio = leading / Math.max(fontSize, 1);
  return Number.isFinite(ratio) && ratio >= 1 && ratio < 3 ? ratio : 1.2;
}

/** The paragraph editor's font for a block of `lines` with base font B, size f, leading l and width w at scale s. */
export function blockFont(block: { base_font: string; font_size: number; leading: number; width: number },
  lines: string[], s: number, measure: Measure): BlockFont {
  const font: CssFont = {
    family: familyOf(block.base_font), bold: isBold(block.base_font), italic: isItalic(block.base_font),
    size: block.font_size * s * 0.72,
  };
  const widest = Math.max(0, ...lines.map((line) => measure(line, font)));
  const scale = widest > 1 ? Math.min(1.6, Math.max(0.6, (block.width * s) / widest)) : 1;
  return { ...font, lineHeight: lineHeightOf(block.leading, block.font_size), scale };
}

/** The line editor's and staged overlays' simpler rule. */
export function simpleFont(baseFont: string, fontSize: number, s: number): CssFont & { lineHeight: number } {
  const family = baseFont.includes("Courier") ? "monospace" : baseFont.includes("Times") ? "serif" : "sans-serif";
  return { family, bold: false, italic: false, size: 0.72 * fontSize * s, lineHeight: 1.2 };
}

export function cssFont(font: CssFont): string {
  return `${font.italic ? "italic " : ""}${font.bold ? 700 : 400} ${font.size}px ${font.family}`;
}

/**
 * The caret offset in `text` for a click at (x, y) pixels from the block's
 * top-left: the line by height, then the first prefix of that line at least as
 * wide as x / scale, before or after its last character by nearness. Only the
 * clicked line is measured.
 */
export function caretOffset(text: string, x: number, y: number, font: BlockFont, measure: Measure): number {
  const lines = text.split("\n");
  const row = Math.min(lines.length - 1, Math.max(0, Math.floor(y / (font.size * font.lineHeight))));
  const line = lines[row];
  const target = x / font.scale;
  let column = line.length;
  let before = 0;
  for (let i = 1; i <= line.length; i++) {
    const width = measure(line.slice(0, i), font);
    if (width >= target) {
      column = target - before < width - target ? i - 1 : i;
      break;
    }
    before = width;
  }
  return lines.slice(0, row).reduce((sum, l) => sum + l.length + 1, 0) + column;
}

let context: CanvasRenderingContext2D | null = null;
let contextFont = "";

/** The page's measurer: one canvas context for every call. */
export const canvasMeasure: Measure = (text, font) => {
  context ??= document.createElement("canvas").getContext("2d");
  if (!context) return text.length * font.size * 0.5;
  const wanted = cssFont(font);
  if (wanted !== contextFont) {
    context.font = wanted;
    contextFont = wanted;
  }
  return context.measureText(text).width;
};

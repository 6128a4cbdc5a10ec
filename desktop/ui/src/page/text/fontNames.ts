// The standard font names of new text by family and style, and the style the
// Font group shows for a selected run. Shared by the text tools and the ribbon.
import type { TextSpanInfo } from "../../api/types";

export type FontFamily = "Helvetica" | "Times" | "Courier";

const NAMES: Record<FontFamily, [string, string, string, string]> = {
  // regular, bold, italic, bold italic
  Helvetica: ["Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"],
  Times: ["Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"],
  Courier: ["Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"],
};

/** The standard font for a family (any other family counts as Helvetica) and style. */
export function standardFontName(family: string, bold: boolean, italic: boolean): string {
  const names = NAMES[family as FontFamily] ?? NAMES.Helvetica;
  return names[(bold ? 1 : 0) + (italic ? 2 : 0)];
}

export interface SpanStyle {
  family: FontFamily;
  bold: boolean;
  italic: boolean;
  size: number;
  /** The embedded font's name without its subset prefix; null for the standard families. */
  embeddedLabel: string | null;
}

export function spanStyle(span: Pick<TextSpanInfo, "base_font" | "font_name" | "font_size">): SpanStyle {
  const base = span.base_font || span.font_name || "";
  const both = `${span.base_font} ${span.font_name}`;
  const family: FontFamily = /times|serif/i.test(base) ? "Times" : /courier|mono/i.test(base) ? "Courier" : "Helvetica";
  const standard = /helvetica|times|courier/i.test(span.base_font);
  return {
    family,
    bold: both.includes("Bold"),
    italic: both.includes("Italic") || both.includes("Oblique"),
    size: Math.round(span.font_size),
    embeddedLabel: span.base_font && !standard ? span.base_font.replace(/^[^+]*\+/, "") : null,
  };
}

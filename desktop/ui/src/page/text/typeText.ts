// Where typed text goes: the baseline under the box's top, the width it may
// wrap in, and the underline of underlined text.
import type { Point } from "../mapping";

export interface TypedBox {
  pdf: Point;
  text: string;
  fontSize: number;
  fontName: string;
  underline: boolean;
}

export function typedPlacement(box: TypedBox, pageWidth: number | null) {
  const baseline = box.pdf.y - 0.8 * box.fontSize;
  const maxWidth = Math.max((pageWidth ?? box.pdf.x + 300) - box.pdf.x, 50);
  const underline = box.underline
    ? { x1: box.pdf.x, y1: baseline - 2, x2: box.pdf.x + box.text.length * box.fontSize * 0.5, y2: baseline - 2 + box.fontSize }
    : null;
  return { x: box.pdf.x, baseline, maxWidth, underline };
}

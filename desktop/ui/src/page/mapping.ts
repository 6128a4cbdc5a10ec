// Between screen pixels of the page image and PDF points of the page: the
// image is the crop box turned by the page's rotation (clockwise), at `s`
// pixels per point. The two mappings are exact inverses.
import type { PageInfo } from "../api/types";

export interface Point {
  x: number;
  y: number;
}

export interface ScreenBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** Screen pixels per PDF point at a zoom in percent (the image is rendered at zoom / 100 x 150 dpi). */
export function pageScale(zoom: number): number {
  return ((zoom / 100) * 150) / 72;
}

type Geometry = Pick<PageInfo, "width" | "height" | "rotation" | "crop_x" | "crop_y" | "crop_width" | "crop_height">;

function crop(info: Geometry) {
  return {
    r: ((info.rotation % 360) + 360) % 360,
    cx: info.crop_x ?? 0,
    cy: info.crop_y ?? 0,
    cw: info.crop_width || info.width,
    ch: info.crop_height || info.height,
  };
}

/** A point relative to the page image's top-left corner, in PDF points. */
export function screenToPdf(px: number, py: number, info: Geometry | null, s: number): Point {
  if (!info) return { x: 0, y: 0 };
  const { r, cx, cy, cw, ch } = crop(info);
  switch (r) {
    case 90: return { x: py / s + cx, y: px / s + cy };
    case 180: return { x: cx + cw - px / s, y: py / s + cy };
    case 270: return { x: cx + cw - py / s, y: cy + ch - px / s };
    default: return { x: px / s + cx, y: cy + ch - py / s };
  }
}

/** A PDF rectangle (lower-left x, y, width, height) as a box on the page image. */
export function pdfToScreen(x: number, y: number, w: number, h: number, info: Geometry | null, s: number): ScreenBox {
  if (!info) return { left: 0, top: 0, width: 0, height: 0 };
  const { r, cx, cy, cw, ch } = crop(info);
  const X = x - cx;
  const Y = y - cy;
  switch (r) {
    case 90: return { left: Y * s, top: X * s, width: h * s, height: w * s };
    case 180: return { left: (cw - X - w) * s, top: Y * s, width: w * s, height: h * s };
    case 270: return { left: (ch - Y - h) * s, top: (cw - X - w) * s, width: h * s, height: w * s };
    default: return { left: X * s, top: (ch - Y - h) * s, width: w * s, height: h * s };
  }
}

// Pure geometry of the page tools: screen rectangles to ordered PDF
// rectangles, boxes placed at a point by page rotation, aspect fitting,
// an image's original size, the stamp box, drag offsets, and the labels of
// distance and area measurements. Everything goes through mapping.ts.
import type { PageInfo } from "../../api/types";
import { screenToPdf } from "../mapping";
import type { Point } from "../mapping";

/** A rectangle in PDF points, ordered: x1 <= x2, y1 <= y2. */
export interface PdfRect {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

/** A box in PDF points by its lower-left corner and size. */
export interface PdfBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Below this many pixels in both directions a drawn rectangle is a click. */
export const CLICK_PX = 4;
/** Below this many pixels in both directions a stamp drag moves nothing. */
export const DRAG_PX = 3;
export const STAMP_PX = { width: 160, height: 44 };
export const NOTE_BOX = { width: 220, height: 64 };
export const DIGITAL_SIGNATURE_BOX = { width: 200, height: 60 };
export const IMAGE_SIGNATURE_WIDTH = 150;

export type Geometry = Pick<PageInfo, "width" | "height" | "rotation"> & Partial<PageInfo>;

export function rotationOf(info: Pick<PageInfo, "rotation"> | null): number {
  return info ? ((info.rotation % 360) + 360) % 360 : 0;
}

/** Whether a drawn rectangle from a to b is small enough to count as a click. */
export function isClick(a: Point, b: Point, limit = CLICK_PX): boolean {
  return Math.abs(b.x - a.x) < limit && Math.abs(b.y - a.y) < limit;
}

/** The top-left corner of the screen rectangle spanned by a and b. */
export function topLeft(a: Point, b: Point): Point {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y) };
}

/** The PDF rectangle under a screen rectangle, ordered for every rotation. */
export function screenRectToPdf(a: Point, b: Point, info: Geometry | null, s: number): PdfRect {
  const p = screenToPdf(Math.min(a.x, b.x), Math.max(a.y, b.y), info as PageInfo | null, s);
  const q = screenToPdf(Math.max(a.x, b.x), Math.min(a.y, b.y), info as PageInfo | null, s);
  return { x1: Math.min(p.x, q.x), y1: Math.min(p.y, q.y), x2: Math.max(p.x, q.x), y2: Math.max(p.y, q.y) };
}

const clamp = (v: number, max: number) => Math.max(0, Math.min(v, max));

/**
 * A box of on-screen size w x h (in points) whose top edge on screen passes
 * through P, centred on P horizontally, kept inside the page.
 */
export function placeAtPoint(p: Point, w: number, h: number, info: Geometry | null): PdfBox {
  if (!info) return { x: p.x, y: p.y - h, width: w, height: h };
  const { width: W, height: H } = info;
  switch (rotationOf(info)) {
    case 90: return { x: clamp(p.x, W - h), y: clamp(p.y - w / 2, H - w), width: h, height: w };
    case 180: return { x: clamp(p.x - w / 2, W - w), y: clamp(p.y, H - h), width: w, height: h };
    case 270: return { x: clamp(p.x - h, W - h), y: clamp(p.y - w / 2, H - w), width: h, height: w };
    default: return { x: clamp(p.x - w / 2, W - w), y: clamp(p.y - h, H - h), width: w, height: h };
  }
}

/** The largest box of the image's aspect ratio inside R, centred (ratio in unrotated axes). */
export function fitAspect(r: PdfRect, imageWidth: number, imageHeight: number, rotation: number): PdfBox {
  const turned = rotationOf({ rotation }) % 180 === 90;
  const a = turned ? imageHeight / imageWidth : imageWidth / imageHeight;
  const rw = r.x2 - r.x1;
  const rh = r.y2 - r.y1;
  let width = rw;
  let height = rw / a;
  if (height > rh) {
    height = rh;
    width = rh * a;
  }
  return { x: r.x1 + (rw - width) / 2, y: r.y1 + (rh - height) / 2, width, height };
}

/** One image pixel a point, unless that fills more than 90 % of the shown page. */
export function originalSize(imageWidth: number, imageHeight: number, info: Geometry | null) {
  const shownW = info ? info.visual_width || info.width : Infinity;
  const shownH = info ? info.visual_height || info.height : Infinity;
  const k = Math.min(1, (0.9 * shownW) / imageWidth, (0.9 * shownH) / imageHeight);
  return { width: imageWidth * k, height: imageHeight * k };
}

/** The stamp clicked at P: 160 x 44 screen pixels with its top-left corner at P. */
export function stampBoxAt(p: Point, s: number): PdfBox {
  const width = STAMP_PX.width / s;
  const height = STAMP_PX.height / s;
  return { x: p.x, y: p.y - height, width, height };
}

/** A drag from a to b on screen as an offset in PDF points, whatever the page's rotation. */
export function dragOffset(a: Point, b: Point, info: Geometry | null, s: number): Point {
  const p = screenToPdf(a.x, a.y, info as PageInfo | null, s);
  const q = screenToPdf(b.x, b.y, info as PageInfo | null, s);
  return { x: q.x - p.x, y: q.y - p.y };
}

export function distanceLabel(d: number): string {
  return `${d.toFixed(1)} pt (${(d / 72).toFixed(2)} in, ${((d * 25.4) / 72).toFixed(1)} mm)`;
}

export function areaLabel(width: number, height: number): string {
  const a = width * height;
  return `${a.toFixed(0)} sq pt (${(a / 5184).toFixed(2)} sq in, ${((a * 6.4516) / 5184).toFixed(1)} cm²)`;
}

export function boxToRect(box: PdfBox): PdfRect {
  return { x1: box.x, y1: box.y, x2: box.x + box.width, y2: box.y + box.height };
}

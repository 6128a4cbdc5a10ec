// The pixel work of image signatures, on RGBA buffers laid out as ImageData
// (rows top to bottom): background removal of a photo, the drawing pad's
// export, the shrink to the size the backend keeps, the split into the RGB
// and alpha planes of the hand-over, and the move of the legacy list kept in
// local storage into the signature library.
import { bytesToBase64 } from "../api/helpers";

export interface Pixels {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

export const DEFAULT_SENSITIVITY = 220;
/** The longer side the backend keeps of an image signature; larger ones travel for nothing. */
export const MAX_SIGNATURE_SIDE = 1200;
/** A pad pixel lighter than this in all three channels is paper, not ink. */
const PAPER_LEVEL = 240;

function sampleBorder(image: Pixels): [number, number, number] {
  const { width, height, data } = image;
  const sx = Math.max(1, Math.floor(width / 20));
  const sy = Math.max(1, Math.floor(height / 20));
  const sum = [0, 0, 0];
  let count = 0;
  const take = (x: number, y: number) => {
    const at = 4 * (y * width + x);
    for (let c = 0; c < 3; c++) sum[c] += data[at + c];
    count++;
  };
  for (let x = 0; x < width; x += sx) {
    take(x, 0);
    take(x, height - 1);
  }
  for (let y = 0; y < height; y += sy) {
    take(0, y);
    take(width - 1, y);
  }
  return sum.map((s) => Math.round(s / Math.max(1, count))) as [number, number, number];
}

/**
 * Makes the background of a signature photo transparent: pixels within
 * `threshold` of the border's mean colour vanish; with `smooth`, those in
 * the outer 40 % of the threshold fade in linearly.
 */
export function removeSignatureBackground(image: Pixels, threshold: number, smooth: boolean): Pixels {
  const out = new Uint8ClampedArray(image.data);
  if (image.width < 1 || image.height < 1) return { ...image, data: out };
  const [br, bg, bb] = sampleBorder(image);
  const ramp = 0.6 * threshold;
  // Squared distances decide; the root is taken only inside the ramp (a 12-megapixel photo has to stay quick).
  const limit2 = threshold * threshold, ramp2 = ramp * ramp;
  for (let at = 0; at < out.length; at += 4) {
    const dr = out[at] - br, dg = out[at + 1] - bg, db = out[at + 2] - bb;
    const d2 = dr * dr + dg * dg + db * db;
    if (d2 >= limit2) continue;
    if (smooth && d2 > ramp2) {
      out[at + 3] = Math.min(out[at + 3], Math.round(((Math.sqrt(d2) - ramp) / (0.4 * threshold)) * 255));
    } else {
      out[at + 3] = 0;
    }
  }
  return { width: image.width, height: image.height, data: out };
}

/** The drawing pad's pixels with the paper made transparent, so only the ink is placed. */
export function inkOnly(pad: Pixels): Pixels {
  const out = new Uint8ClampedArray(pad.data);
  for (let at = 0; at < out.length; at += 4) {
    if (out[at] > PAPER_LEVEL && out[at + 1] > PAPER_LEVEL && out[at + 2] > PAPER_LEVEL) out[at + 3] = 0;
  }
  return { width: pad.width, height: pad.height, data: out };
}

/**
 * The image at most MAX_SIGNATURE_SIDE on its longer side, reduced as the
 * backend reduces it (box average by an integer factor of at least 2,
 * colours weighted by alpha, a thin opaque stroke kept opaque); smaller
 * images come back unchanged.
 */
export function shrinkSignature(image: Pixels): Pixels {
  const { width, height, data } = image;
  const longest = Math.max(width, height);
  if (longest <= MAX_SIGNATURE_SIDE) return image;
  const f = Math.max(2, Math.ceil(longest / MAX_SIGNATURE_SIDE));
  const w = Math.ceil(width / f), h = Math.ceil(height / f);
  const out = new Uint8ClampedArray(w * h * 4);
  for (let oy = 0; oy < h; oy++) {
    const yEnd = Math.min(oy * f + f, height);
    for (let ox = 0; ox < w; ox++) {
      const xEnd = Math.min(ox * f + f, width);
      const sum = [0, 0, 0], weighted = [0, 0, 0];
      let alphaSum = 0, alphaMax = 0, count = 0;
      for (let y = oy * f; y < yEnd; y++) {
        for (let x = ox * f; x < xEnd; x++) {
          const at = 4 * (y * width + x), a = data[at + 3];
          for (let c = 0; c < 3; c++) {
            sum[c] += data[at + c];
            weighted[c] += data[at + c] * a;
          }
          alphaSum += a;
          alphaMax = Math.max(alphaMax, a);
          count++;
        }
      }
      const at = 4 * (oy * w + ox);
      for (let c = 0; c < 3; c++) out[at + c] = Math.floor(alphaSum > 0 ? weighted[c] / alphaSum : sum[c] / count);
      const average = Math.floor(alphaSum / count);
      out[at + 3] = alphaMax >= 200 && 4 * average < alphaMax ? alphaMax : average;
    }
  }
  return { width: w, height: h, data: out };
}

export interface SplitImage {
  rgbBase64: string;
  alphaBase64: string;
  width: number;
  height: number;
}

/** The RGB plane (three bytes a pixel) and the alpha plane (one byte), each as standard base64. */
export function splitRgbAlpha(image: Pixels): SplitImage {
  const n = image.width * image.height;
  const rgb = new Uint8Array(n * 3), alpha = new Uint8Array(n);
  for (let i = 0; i < n; i++) {
    rgb[3 * i] = image.data[4 * i];
    rgb[3 * i + 1] = image.data[4 * i + 1];
    rgb[3 * i + 2] = image.data[4 * i + 2];
    alpha[i] = image.data[4 * i + 3];
  }
  return { rgbBase64: bytesToBase64(rgb), alphaBase64: bytesToBase64(alpha), width: image.width, height: image.height };
}

function base64Bytes(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

/** The RGBA pixels of the two planes; null when the planes are shorter than the size says. */
export function joinRgbAlpha(rgbBase64: string, alphaBase64: string, width: number, height: number): Pixels | null {
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 1 || height < 1) return null;
  const rgb = base64Bytes(rgbBase64), alpha = base64Bytes(alphaBase64);
  const n = width * height;
  if (rgb.length < n * 3 || alpha.length < n) return null;
  const data = new Uint8ClampedArray(n * 4);
  for (let i = 0; i < n; i++) {
    data[4 * i] = rgb[3 * i];
    data[4 * i + 1] = rgb[3 * i + 1];
    data[4 * i + 2] = rgb[3 * i + 2];
    data[4 * i + 3] = alpha[i];
  }
  return { width, height, data };
}

export const LEGACY_SIGNATURES_KEY = "quira_saved_signatures";

interface LegacyEntry {
  name: string;
  rgbBase64: string;
  alphaBase64: string;
  imgWidth: number;
  imgHeight: number;
}

function legacyEntries(text: string | null): unknown[] {
  if (!text) return [];
  try {
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}

export interface LegacyMoveDeps {
  storage: Pick<Storage, "getItem" | "removeItem">;
  encodePng: (image: Pixels) => Promise<string>;
  save: (name: string, pngBase64: string, width: number, height: number) => Promise<unknown>;
}

/** Moves the signatures an older version kept in local storage into the library, then forgets them. */
export async function migrateLegacySignatures({ storage, encodePng, save }: LegacyMoveDeps): Promise<void> {
  const entries = legacyEntries(storage.getItem(LEGACY_SIGNATURES_KEY));
  if (!entries.length) return;
  for (const item of entries) {
    try {
      const entry = item as LegacyEntry;
      const pixels = joinRgbAlpha(String(entry.rgbBase64), String(entry.alphaBase64), entry.imgWidth, entry.imgHeight);
      if (!pixels) throw new Error("the entry's pixels do not match its size");
      await save(String(entry.name ?? ""), await encodePng(pixels), entry.imgWidth, entry.imgHeight);
    } catch (error) {
      console.error("Failed to migrate legacy signature:", error);
    }
  }
  storage.removeItem(LEGACY_SIGNATURES_KEY);
}

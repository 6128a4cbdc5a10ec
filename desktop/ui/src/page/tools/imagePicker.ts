// Choosing the image of the image tool: one file dialog, a bounded read
// through the adapter, and the natural size taken from the PNG or JPEG header
// before any decoding, so an oversized or hostile file is refused cheaply.
import { errorText } from "../../api/helpers";
import { openDialog, readFile } from "../../api/shell";
import { pickedPaths } from "../../api/adapter";

/** Largest image file read at all. */
export const MAX_IMAGE_BYTES = 50 * 1024 * 1024;
/** Largest side and pixel count accepted; beyond these decoding would need gigabytes. */
export const MAX_IMAGE_SIDE = 16_384;
export const MAX_IMAGE_PIXELS = 100_000_000;

export const IMAGE_FILTER = [{ name: "Images", extensions: ["png", "jpg", "jpeg"] }];

export interface LoadedImage {
  bytes: Uint8Array;
  width: number;
  height: number;
}

export class ImageError extends Error {}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function be16(b: Uint8Array, at: number): number {
  return (b[at] << 8) | b[at + 1];
}

function be32(b: Uint8Array, at: number): number {
  return ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];
}

function pngSize(b: Uint8Array): { width: number; height: number } | null {
  if (b.length < 24 || !PNG_SIGNATURE.every((v, i) => b[i] === v)) return null;
  if (String.fromCharCode(b[12], b[13], b[14], b[15]) !== "IHDR") return null;
  return { width: be32(b, 16), height: be32(b, 20) };
}

/** Start-of-frame markers that carry the size (not DHT C4, JPG C8, DAC CC). */
const isFrameMarker = (m: number) => m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;

function jpegSize(b: Uint8Array): { width: number; height: number } | null {
  if (b.length < 4 || b[0] !== 0xff || b[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 <= b.length) {
    if (b[at] !== 0xff) return null;
    const marker = b[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    if (isFrameMarker(marker)) return { width: be16(b, at + 7), height: be16(b, at + 5) };
    const length = be16(b, at + 2);
    if (length < 2) return null;
    at += 2 + length;
  }
  return null;
}

/** The natural size from the header; throws the message the picker shows. */
export function imageSizeFromHeader(bytes: Uint8Array): { width: number; height: number } {
  const size = pngSize(bytes) ?? jpegSize(bytes);
  if (!size) throw new ImageError("Unsupported or corrupt image");
  if (size.width < 1 || size.height < 1) throw new ImageError("Image has no pixels");
  if (size.width > MAX_IMAGE_SIDE || size.height > MAX_IMAGE_SIDE || size.width * size.height > MAX_IMAGE_PIXELS) {
    throw new ImageError("Image too large");
  }
  return size;
}

/**
 * Opens the dialog and loads the chosen image: null when nothing was chosen.
 * Throws an ImageError with the text to show after "Failed to load image: ".
 */
export async function pickImage(): Promise<LoadedImage | null> {
  const [path] = pickedPaths(await openDialog({ multiple: false, filters: IMAGE_FILTER }));
  if (!path) return null;
  let bytes: Uint8Array;
  try {
    bytes = await readFile(path, MAX_IMAGE_BYTES);
  } catch (failure) {
    const text = errorText(failure);
    throw new ImageError(text.includes("too large") ? "Image too large" : text);
  }
  const size = imageSizeFromHeader(bytes);
  if (!(await decodes(bytes))) throw new ImageError("Unsupported or corrupt image");
  return { bytes, ...size };
}

/** Whether the browser decodes the bytes as an image (only once the header's size passed). */
async function decodes(bytes: Uint8Array): Promise<boolean> {
  if (typeof createImageBitmap !== "function") return true;
  try {
    (await createImageBitmap(new Blob([bytes as BlobPart]))).close();
    return true;
  } catch {
    return false;
  }
}

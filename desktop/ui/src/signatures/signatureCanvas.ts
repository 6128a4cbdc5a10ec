// Between image files and pixels, through an off-screen canvas: decoding a
// photo or a stored PNG, and encoding pixels as PNG for the library and for
// showing.
import type { Pixels } from "./signatureImage";

function canvasOf(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d", { willReadFrequently: true });
  if (!context) throw new Error("no 2D canvas available");
  return [canvas, context];
}

/** The pixels of an image at its natural size. */
export async function decodeImage(blob: Blob): Promise<Pixels> {
  const bitmap = await createImageBitmap(blob);
  try {
    const [, context] = canvasOf(bitmap.width, bitmap.height);
    context.drawImage(bitmap, 0, 0);
    return context.getImageData(0, 0, bitmap.width, bitmap.height);
  } finally {
    bitmap.close();
  }
}

export function base64ToBlob(base64: string, type: string): Blob {
  return new Blob([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], { type });
}

/** A stored signature's PNG decoded; a PNG that does not decode fails with the library's own text. */
export async function decodePngBase64(base64: string): Promise<Pixels> {
  try {
    return await decodeImage(base64ToBlob(base64, "image/png"));
  } catch {
    throw new Error("Failed to decode signature image");
  }
}

export function pngDataUrl(image: Pixels): string {
  const [canvas, context] = canvasOf(image.width, image.height);
  context.putImageData(new ImageData(new Uint8ClampedArray(image.data), image.width, image.height), 0, 0);
  return canvas.toDataURL("image/png");
}

export async function pngBase64(image: Pixels): Promise<string> {
  const url = pngDataUrl(image);
  return url.slice(url.indexOf(",") + 1);
}

/** The photo's type from its extension, as the shell gives no type; anything unknown counts as webp. */
export function photoType(path: string): string {
  const extension = path.slice(path.lastIndexOf(".") + 1).toLowerCase();
  if (extension === "png") return "image/png";
  if (extension === "jpg" || extension === "jpeg") return "image/jpeg";
  if (extension === "bmp") return "image/bmp";
  return "image/webp";
}

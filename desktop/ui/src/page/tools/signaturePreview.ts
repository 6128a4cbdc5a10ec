// The preview image of a pending image signature: its RGB and alpha planes
// put together on a canvas and exported as PNG; null when that fails.
import type { PendingImageSignature } from "../../api/types";

function decode(base64: string): Uint8Array {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

export function signaturePreviewUrl(sig: PendingImageSignature): string | null {
  try {
    const { imgWidth: w, imgHeight: h } = sig;
    const rgb = decode(sig.rgbBase64);
    const alpha = decode(sig.alphaBase64);
    if (w < 1 || h < 1 || rgb.length < w * h * 3 || alpha.length < w * h) return null;
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext("2d");
    if (!context) return null;
    const pixels = context.createImageData(w, h);
    for (let i = 0; i < w * h; i++) {
      pixels.data[4 * i] = rgb[3 * i];
      pixels.data[4 * i + 1] = rgb[3 * i + 1];
      pixels.data[4 * i + 2] = rgb[3 * i + 2];
      pixels.data[4 * i + 3] = alpha[i];
    }
    context.putImageData(pixels, 0, 0);
    return canvas.toDataURL("image/png");
  } catch {
    return null;
  }
}

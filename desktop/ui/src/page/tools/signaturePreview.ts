// The preview image of a pending image signature: its RGB and alpha planes
// put together on a canvas and exported as PNG; null when that fails.
import type { PendingImageSignature } from "../../api/types";
import { pngDataUrl } from "../../signatures/signatureCanvas";
import { joinRgbAlpha } from "../../signatures/signatureImage";

export function signaturePreviewUrl(sig: PendingImageSignature): string | null {
  try {
    const pixels = joinRgbAlpha(sig.rgbBase64, sig.alphaBase64, sig.imgWidth, sig.imgHeight);
    return pixels && pngDataUrl(pixels);
  } catch {
    return null;
  }
}

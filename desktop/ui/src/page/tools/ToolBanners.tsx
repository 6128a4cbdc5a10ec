// The banners at the top of the scroll area while an image or a signature
// is being placed.
import type { ShownImage } from "./useImageTool";

const BANNER = "mb-2 flex items-center gap-3 rounded px-3 py-2 text-sm text-white shadow";
const BUTTON = "rounded bg-white/20 px-2 py-0.5 hover:bg-white/30";

export function ImageBanner({ image, onChange, onDone }: { image: ShownImage; onChange: () => void; onDone: () => void }) {
  return (
    <div data-testid="image-banner" className={`${BANNER} bg-blue-600`}>
      <span className="flex-1">
        Click to place at original size ({image.width}×{image.height} px), or drag to fit. Hold Shift while dragging to
        stretch.
      </span>
      <button type="button" className={BUTTON} onClick={onChange}>Change image</button>
      <button type="button" className={BUTTON} onClick={onDone}>Done (Esc)</button>
    </div>
  );
}

export function SignatureBanner({ digital, onClear }: { digital: boolean; onClear: () => void }) {
  return (
    <div data-testid="signature-banner" className={`${BANNER} bg-indigo-600`}>
      <span className="flex-1">
        {digital
          ? "Draw a rectangle where the digital signature should appear (or click for a default size)."
          : "Click on the page to place your signature. Navigate pages with arrow keys or scroll."}
      </span>
      <button type="button" className={BUTTON} onClick={onClear}>{digital ? "Cancel (Esc)" : "Done (Esc)"}</button>
    </div>
  );
}

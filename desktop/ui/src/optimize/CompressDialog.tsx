// The compress dialog: writes a compressed copy of the open document to a
// new file and leaves the document itself alone.
import { useRef, useState } from "react";
import { compressPdf } from "../api/commands";
import { errorText } from "../api/helpers";
import { saveDialog } from "../api/shell";
import type { OptimizeResultInfo } from "../api/types";
import { compressSizeText } from "../app/sizeText";
import type { ShowToast } from "../app/toasts";
import { Icon } from "../common/Icon";

export const COMPRESS_PRESETS: { id: string; label: string; description: string; dpi: number }[] = [
  { id: "lossless", label: "Lossless", description: "Recompress streams, remove unused objects. No image quality loss.", dpi: 0 },
  { id: "high", label: "High quality", description: "Downsample images to 200 DPI. Best for printing.", dpi: 200 },
  { id: "balanced", label: "Balanced", description: "Downsample images to 150 DPI. Good for sharing.", dpi: 150 },
  { id: "small", label: "Smallest size", description: "Downsample images to 96 DPI. Best for email/web.", dpi: 96 },
];

/** The proposed copy beside the original: "{base}-compressed.pdf", or "document-compressed.pdf". */
export function compressedPath(filePath: string | null | undefined): string {
  const base = filePath ? filePath.replace(/\.pdf$/i, "") : "document";
  return `${base}-compressed.pdf`;
}

/** The toast of a finished compression and its kind. */
export function compressOutcome(result: OptimizeResultInfo): [text: string, kind: "success" | "info"] {
  const { original_size: original, optimized_size: optimized } = result;
  const saved = original - optimized;
  if (saved <= 0) return [`Saved copy (${compressSizeText(optimized)}). The file was already well compressed.`, "info"];
  const percent = original === 0 ? 0 : Math.round((saved / original) * 100);
  return [`Compressed: ${compressSizeText(original)} → ${compressSizeText(optimized)} (${percent}% smaller)`, "success"];
}

interface CompressDialogProps {
  filePath: string | null | undefined;
  onClose: () => void;
  toast: ShowToast;
}

export function CompressDialog({ filePath, onClose, toast }: CompressDialogProps) {
  const [preset, setPreset] = useState("balanced");
  const [removeMetadata, setRemoveMetadata] = useState(false);
  const [running, setRunning] = useState(false);
  // Set at the click, before the save dialog: a second click meanwhile starts nothing.
  const started = useRef(false);
  const close = () => !running && onClose();

  const compress = async () => {
    if (started.current) return;
    started.current = true;
    const filters = [{ name: "PDF Files", extensions: ["pdf"] }];
    const path = await saveDialog({ defaultPath: compressedPath(filePath), filters }).catch(() => null);
    if (!path) {
      started.current = false;
      return;
    }
    setRunning(true);
    try {
      const dpi = COMPRESS_PRESETS.find((p) => p.id === preset)?.dpi ?? 0;
      const [text, kind] = compressOutcome(await compressPdf(path, dpi, removeMetadata));
      toast(text, kind);
      onClose();
    } catch (error) {
      toast(`Compression failed: ${errorText(error)}`, "error");
    } finally {
      started.current = false;
      setRunning(false);
    }
  };

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/30"
      onMouseDown={(event) => event.target === event.currentTarget && close()}>
      <div role="dialog" aria-modal="true" aria-label="Compress PDF" className="w-[520px] rounded-lg bg-white p-5 shadow-2xl">
        <div className="mb-4 flex items-start gap-3">
          <span className="rounded-full bg-green-100 p-2 text-green-700"><Icon name="scissors" /></span>
          <div className="flex-1">
            <h2 className="text-base font-semibold text-gray-800">Compress PDF</h2>
            <p className="text-sm text-gray-600">
              Reduce the file size. A compressed copy is saved — your open document is not modified.</p>
          </div>
          <button type="button" aria-label="Close" disabled={running} onClick={close}
            className="rounded px-2 text-xl leading-none text-gray-500 hover:bg-gray-100 disabled:opacity-50">×</button>
        </div>
        <div role="radiogroup" aria-label="Compression preset" className="grid grid-cols-2 gap-2">
          {COMPRESS_PRESETS.map((p) => (
            <label key={p.id} className={`cursor-pointer rounded border-2 p-3 text-sm ${
              preset === p.id ? "border-green-600 bg-green-50" : "border-gray-200"}`}>
              <input type="radio" name="compress-preset" aria-label={p.label} className="sr-only"
                checked={preset === p.id} onChange={() => setPreset(p.id)} />
              <span className="block font-semibold text-gray-800">{p.label}</span>
              <span className="block text-gray-600">{p.description}</span>
            </label>
          ))}
        </div>
        <label className="mt-4 flex items-center gap-2 text-sm">
          <input type="checkbox" checked={removeMetadata} onChange={(e) => setRemoveMetadata(e.target.checked)} />
          Remove document metadata (author, title, XMP)
        </label>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" disabled={running} onClick={close}
            className="rounded border border-gray-300 px-3 py-1.5 text-sm disabled:opacity-50">Cancel</button>
          <button type="button" disabled={running} onClick={() => void compress()}
            className="rounded bg-green-600 px-3 py-1.5 text-sm text-white hover:bg-green-700 disabled:opacity-50">
            {running ? "Compressing…" : "Compress & Save…"}</button>
        </div>
      </div>
    </div>
  );
}

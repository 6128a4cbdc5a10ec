// The optimise dialog: chooses the image resolution of the in-place
// optimisation that the root then runs on the open document.
import { useState } from "react";

export const OPTIMIZE_TARGETS: [label: string, dpi: number][] = [
  ["No image downsampling", 0], ["72 DPI — Screen / Smallest", 72], ["150 DPI — eBook / Email", 150],
  ["200 DPI — Balanced", 200], ["300 DPI — Print quality", 300],
];

interface OptimizeDialogProps {
  onClose: () => void;
  /** The chosen resolution, or null for no downsampling. */
  onOptimize: (targetDpi: number | null) => void;
}

export function OptimizeDialog({ onClose, onOptimize }: OptimizeDialogProps) {
  const [dpi, setDpi] = useState(0);
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/30"
      onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div role="dialog" aria-modal="true" aria-label="Optimize PDF"
        className="w-full min-w-[400px] max-w-[480px] rounded-lg bg-white p-5 shadow-2xl">
        <div className="mb-2 flex items-center justify-between">
          <h2 className="text-base font-semibold text-gray-800">Optimize PDF</h2>
          <button type="button" aria-label="Close" onClick={onClose}
            className="rounded px-2 text-xl leading-none text-gray-500 hover:bg-gray-100">×</button>
        </div>
        <p className="mb-4 text-sm text-gray-600">
          Removes unused objects, recompresses streams, and deduplicates data. Optionally downsample
          high-resolution images to reduce file size.
        </p>
        <fieldset className="space-y-1 text-sm">
          <legend className="mb-1 font-medium text-gray-700">Image DPI Target</legend>
          {OPTIMIZE_TARGETS.map(([label, value]) => (
            <label key={value}
              className={`flex cursor-pointer items-center gap-2 rounded border px-3 py-2 ${
                dpi === value ? "border-accent bg-orange-50" : "border-gray-200"}`}>
              <input type="radio" name="optimize-dpi" checked={dpi === value} onChange={() => setDpi(value)} />
              {label}
            </label>
          ))}
        </fieldset>
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5 text-sm">
            Cancel</button>
          <button type="button" onClick={() => onOptimize(dpi === 0 ? null : dpi)}
            className="rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover">Optimize</button>
        </div>
      </div>
    </div>
  );
}

// The notice on a page without text that looks scanned, with its OCR button.
export function ScannedNotice({ running, onMakeEditable }: { running: boolean; onMakeEditable: () => void }) {
  return (
    <div data-testid="scanned-notice" onMouseDown={(e) => e.stopPropagation()}
      className="absolute left-1/2 top-3 flex -translate-x-1/2 items-center gap-3 rounded border border-amber-300 bg-amber-50 px-3 py-2 text-sm text-amber-900 shadow"
      style={{ zIndex: 50 }}>
      <span aria-hidden className="flex h-5 w-5 items-center justify-center rounded-full bg-amber-400 text-xs font-bold text-white">i</span>
      <div>
        <div className="font-semibold">This page appears to be scanned</div>
        <div className="text-xs">Run OCR to recognize text and enable editing</div>
      </div>
      <button type="button" disabled={running} onClick={onMakeEditable}
        className="rounded bg-amber-500 px-2 py-1 text-white hover:bg-amber-600 disabled:opacity-60">
        {running ? "Running OCR..." : "Make Editable"}
      </button>
    </div>
  );
}

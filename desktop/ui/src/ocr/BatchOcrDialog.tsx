// The batch OCR dialog: PDF files picked on disk, each recognised and written
// beside its source, with the newest progress line and a stop button while
// the batch runs.
import { useEffect, useState } from "react";
import { batchOcr, cancelBatch, checkOcrSetup } from "../api/commands";
import { errorText } from "../api/helpers";
import { pickedPaths } from "../api/adapter";
import { listen, openDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { batchProgressLine, batchSummary } from "./ocrModel";
import type { BatchOcrResult, BatchProgress, OcrSetupStatus } from "./ocrModel";

export function BatchOcrDialog({ onClose, onToast }: { onClose: () => void; onToast: ShowToast }) {
  const [paths, setPaths] = useState<string[]>([]);
  const [editable, setEditable] = useState(false);
  const [enhance, setEnhance] = useState(true);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<BatchProgress | null>(null);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    void listen("batch-ocr-progress", (payload) => setProgress(payload as BatchProgress)).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const select = async () => {
    const chosen = pickedPaths(await openDialog({ multiple: true, filters: [{ name: "PDF", extensions: ["pdf"] }] }));
    if (chosen.length) setPaths(chosen);
  };

  const run = async () => {
    if (!paths.length) return;
    setRunning(true);
    try {
      const status = (await checkOcrSetup()) as OcrSetupStatus;
      if (!status.available) {
        onToast(status.message, "error");
        return;
      }
      const result = (await batchOcr(paths, editable, enhance)) as BatchOcrResult;
      const summary = batchSummary(result);
      onToast(summary.text, summary.type);
      if (result.succeeded > 0) onClose();
    } catch (error) {
      onToast(errorText(error), "error");
    } finally {
      setRunning(false);
      setProgress(null);
    }
  };

  const line = progress ? batchProgressLine(progress) : null;
  const footer = (
    <>
      <button type="button" disabled={running} onClick={onClose}
        className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-50 disabled:opacity-50">Cancel</button>
      {running && (
        <button type="button" onClick={() => void cancelBatch()}
          className="rounded bg-red-600 px-4 py-1.5 text-sm text-white hover:bg-red-700">Stop</button>
      )}
      <button type="button" disabled={running || !paths.length} onClick={() => void run()}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
        {running ? "Running…" : "Run OCR"}</button>
    </>
  );

  return (
    <Modal title="Batch OCR" onClose={() => !running && onClose()} footer={footer} boxClassName="max-h-[85vh] w-[520px]">
      <div className="space-y-3 text-sm">
        <p className="text-gray-600">Run OCR on multiple PDF files. Output is saved alongside each source file.</p>
        <button type="button" disabled={running} onClick={() => void select()}
          className="rounded border border-gray-300 px-3 py-1.5 hover:bg-gray-50 disabled:opacity-50">
          Select PDFs… ({paths.length} selected)</button>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={editable} onChange={(event) => setEditable(event.target.checked)} />
          Make searchable and editable
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={enhance} onChange={(event) => setEnhance(event.target.checked)} />
          Enhance scans (deskew, contrast, despeckle)
        </label>
        {line && <div data-testid="batch-ocr-progress" className="font-medium">{line}</div>}
      </div>
    </Modal>
  );
}

// The batch-convert dialog: files picked on disk converted in one run to the
// chosen target, each row following its file's progress events.
import { useEffect, useRef, useState } from "react";
import { batchConvert } from "../api/commands";
import { pickedPaths } from "../api/adapter";
import { errorText } from "../api/helpers";
import { listen, openDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import {
  addBatchPaths, applyProgress, asBatchProgress, batchFilters, batchOutcome, batchTargetFormats, convertButtonText,
  progressShare, resetRows, statusCell, targetChangeClears,
} from "./convertModel";
import type { BatchResult, BatchRow } from "./convertModel";

export interface BatchConvertDialogProps {
  onClose: () => void;
  toast: ShowToast;
}

const SMALL_BUTTON = "rounded border border-gray-300 px-2 py-0.5 text-xs hover:bg-gray-50 disabled:opacity-50";

export function BatchConvertDialog({ onClose, toast }: BatchConvertDialogProps) {
  const [target, setTarget] = useState("docx");
  const [rows, setRows] = useState<BatchRow[]>([]);
  const [outputDir, setOutputDir] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<{ current: number; total: number } | null>(null);
  // Read by the event handler, which outlives any one render.
  const runActive = useRef(false);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    void listen("batch-progress", (payload) => {
      const event = asBatchProgress(payload);
      if (!event || !runActive.current) return;
      setProgress({ current: event.current, total: event.total });
      setRows((list) => applyProgress(list, event));
    }).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    });
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const chooseTarget = (next: string) => {
    if (targetChangeClears(target, next)) setRows([]);
    setTarget(next);
  };

  const addFiles = async () => {
    const chosen = pickedPaths(await openDialog({ multiple: true, filters: batchFilters(target) }).catch(() => null));
    if (chosen.length) setRows((list) => addBatchPaths(list, chosen));
  };

  const chooseFolder = async () => {
    const [folder] = pickedPaths(await openDialog({ directory: true }).catch(() => null));
    if (folder) setOutputDir(folder);
  };

  const convert = async () => {
    if (!rows.length) return toast("Add files to convert first", "error");
    setRows(resetRows);
    runActive.current = true;
    setRunning(true);
    try {
      const result = (await batchConvert(rows.map((row) => row.path), target, outputDir)) as BatchResult;
      const outcome = batchOutcome(result);
      toast(outcome.text, outcome.type);
    } catch (error) {
      toast(`Batch conversion failed: ${errorText(error)}`, "error");
    } finally {
      runActive.current = false;
      setRunning(false);
      setProgress(null);
    }
  };

  const footer = (
    <>
      <button type="button" disabled={running} onClick={onClose}
        className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100 disabled:opacity-50">Close</button>
      <button type="button" disabled={running || !rows.length} onClick={() => void convert()}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
        {convertButtonText(rows.length, running)}</button>
    </>
  );

  return (
    <Modal title="Batch Convert" onClose={() => !running && onClose()} footer={footer}
      boxClassName="max-h-[85vh] w-[720px]">
      <div className="space-y-3 text-sm">
        <p className="text-gray-600">Convert multiple documents in one go. Pick a target format, add files, and start.</p>
        <div>
          <div className="mb-1 font-semibold">Target format</div>
          <div role="radiogroup" aria-label="Target format" className="grid grid-cols-3 gap-2">
            {batchTargetFormats.map((format) => (
              <button key={format.id} type="button" role="radio" aria-checked={target === format.id}
                disabled={running} onClick={() => chooseTarget(format.id)}
                className={`rounded border px-2 py-1.5 text-left disabled:opacity-60 ${
                  target === format.id ? "border-accent bg-blue-50" : "border-gray-200 hover:bg-gray-50"}`}>
                <div className="font-medium">{format.label}</div>
                <div className="text-xs text-gray-500">{format.description}</div>
              </button>
            ))}
          </div>
        </div>
        <div className="flex items-center gap-2">
          <span className="mr-auto font-semibold">Files ({rows.length})</span>
          {rows.length > 0 && !running && (
            <button type="button" onClick={() => setRows([])} className={SMALL_BUTTON}>Clear all</button>
          )}
          <button type="button" disabled={running} onClick={() => void addFiles()} className={SMALL_BUTTON}>
            Add Files…</button>
        </div>
        <div className="max-h-[30vh] overflow-y-auto rounded border border-gray-200">
          {rows.length ? (
            <table className="w-full table-fixed text-left" data-testid="batch-files">
              <tbody>
                {rows.map((row, i) => {
                  const cell = statusCell(row);
                  return (
                    <tr key={row.path} className="border-t border-gray-100 first:border-t-0">
                      <td className="truncate px-2 py-1" title={row.path}>{row.name}</td>
                      <td className="w-80 truncate px-2 py-1 text-gray-600" title={cell.title} data-status={row.status}>
                        {cell.text}</td>
                      <td className="w-8 px-2 py-1 text-right">
                        <button type="button" aria-label={`Remove ${row.name}`} disabled={running}
                          onClick={() => setRows((list) => list.filter((_, k) => k !== i))}
                          className="text-gray-400 hover:text-red-600 disabled:opacity-40">×</button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          ) : (
            <p className="px-3 py-6 text-center text-gray-500">No files added yet.</p>
          )}
        </div>
        <div className="flex items-center gap-2">
          <span className="font-semibold">Output folder:</span>
          <span className="min-w-0 flex-1 truncate text-gray-600" data-testid="batch-output-dir">
            {outputDir ?? "Same folder as each source file"}</span>
          <button type="button" disabled={running} onClick={() => void chooseFolder()} className={SMALL_BUTTON}>
            Choose…</button>
          {outputDir && !running && (
            <button type="button" onClick={() => setOutputDir(null)} className={SMALL_BUTTON}>Reset</button>
          )}
        </div>
        {progress && (
          <div data-testid="batch-progress">
            <div className="h-2 overflow-hidden rounded bg-gray-200">
              <div className="h-full bg-accent" style={{ width: `${progressShare(progress) * 100}%` }} />
            </div>
            <div className="mt-1 text-center text-xs text-gray-500">{progress.current} / {progress.total}</div>
          </div>
        )}
      </div>
    </Modal>
  );
}

// The OCR dialog: the engine's set-up state, the two modes and the scan
// clean-up switch, and the progress of a run. The run itself is the root's;
// this dialog only asks for it and shows it.
import { useEffect, useState } from "react";
import { checkOcrSetup } from "../api/commands";
import { Modal } from "../common/Modal";
import { dataLine, engineLabel, FALLBACK_SETUP, progressLine } from "./ocrModel";
import type { OcrProgress, OcrSetupStatus } from "./ocrModel";

interface OcrDialogProps {
  onClose: () => void;
  onConfirm: (editable: boolean, enhance: boolean) => void;
  onCancelRun: () => void;
  onOpenSettings: () => void;
  running?: boolean;
  progress?: OcrProgress | null;
}

const MODES: [editable: boolean, label: string, description: string][] = [
  [false, "Make Searchable", "Adds an invisible text layer for search and highlight tools."],
  [true, "Make Searchable and Editable", "Also allows direct text editing after OCR."],
];

function StatusBox({ status }: { status: OcrSetupStatus }) {
  if (!status.available) {
    return <div data-testid="ocr-status" className="rounded border border-red-300 bg-red-50 px-3 py-2 text-red-800">
      {status.message}</div>;
  }
  return (
    <div data-testid="ocr-status" className="rounded border border-green-300 bg-green-50 px-3 py-2 text-green-800">
      {engineLabel(status.engine)} ready.{status.version && <span className="ml-1 text-green-700">{status.version}</span>}
    </div>
  );
}

function Glyph() {
  return (
    <div aria-hidden="true" className="mx-auto flex h-20 w-24 flex-col items-center justify-center rounded-lg
      border border-gray-200 bg-gray-50 font-serif leading-none text-gray-700">
      <span className="text-2xl font-bold tracking-wide">ABC</span>
      <span className="text-xl">DE<span className="text-blue-600">Q</span></span>
    </div>
  );
}

export function OcrDialog({ onClose, onConfirm, onCancelRun, onOpenSettings, running = false,
  progress = null }: OcrDialogProps) {
  const [editable, setEditable] = useState(false);
  const [enhance, setEnhance] = useState(true);
  const [status, setStatus] = useState<OcrSetupStatus | null>(null);
  const [checking, setChecking] = useState(true);

  useEffect(() => {
    let live = true;
    checkOcrSetup()
      .then((answer) => live && setStatus(answer as OcrSetupStatus))
      .catch(() => live && setStatus(FALLBACK_SETUP))
      .finally(() => live && setChecking(false));
    return () => {
      live = false;
    };
  }, []);

  const close = () => {
    if (!running) onClose();
  };
  const folder = status ? dataLine(status) : null;
  const footer = (
    <div className="flex w-full items-center justify-between gap-2">
      <span data-testid="ocr-data" className="truncate text-xs text-gray-500">{!running && folder}</span>
      <div className="flex gap-2">
        {running ? (
          <button type="button" onClick={onCancelRun}
            className="rounded bg-red-600 px-4 py-1.5 text-sm text-white hover:bg-red-700">Stop OCR</button>
        ) : (
          <>
            <button type="button" disabled={checking || !status?.available} onClick={() => onConfirm(editable, enhance)}
              className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
              OK</button>
            <button type="button" onClick={onClose}
              className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-50">Cancel</button>
          </>
        )}
      </div>
    </div>
  );

  return (
    <Modal title="Optical Character Recognition (OCR)" onClose={close} footer={footer} closeOnBackdrop={false}
      showClose={!running} boxClassName="max-h-[85vh] w-[650px]">
      <div className="space-y-3 text-sm">
        {status && <StatusBox status={status} />}
        {status && !running && (
          <div data-testid="ocr-engine" className="text-gray-700">
            <div>
              Engine: {engineLabel(status.engine)} ·{" "}
              <button type="button" onClick={onOpenSettings} className="text-accent underline">Change in Settings</button>
            </div>
            {status.engine === "paddle" && !status.paddle_installed && (
              <div className="text-amber-700">Download the Paddle OCR pack in Settings before running OCR.</div>
            )}
          </div>
        )}
        {running && progress && <div data-testid="ocr-progress" className="font-medium">{progressLine(progress)}</div>}
        <Glyph />
        <div className="text-center">
          <h3 className="font-semibold">Make scanned documents searchable and editable</h3>
          <p className="text-gray-600">Use this tool on a scanned document to search, markup, or edit text.</p>
        </div>
        {!running && (
          <>
            <fieldset className="space-y-2">
              {MODES.map(([value, label, description]) => (
                <label key={label} className="flex cursor-pointer gap-2 rounded border border-gray-200 p-2">
                  <input type="radio" name="ocr_mode" checked={editable === value} onChange={() => setEditable(value)} />
                  <span>
                    <span className="block font-medium">{label}</span>
                    <span className="block text-gray-600">{description}</span>
                  </span>
                </label>
              ))}
            </fieldset>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={enhance} onChange={(event) => setEnhance(event.target.checked)} />
              Enhance scan before OCR (deskew, crop, contrast, background cleanup)
            </label>
          </>
        )}
      </div>
    </Modal>
  );
}

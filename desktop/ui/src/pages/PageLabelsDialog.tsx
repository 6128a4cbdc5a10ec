// The page-labels dialog: the logical page numbers a viewer shows, from a
// starting number in one of the PDF numbering styles.
import { useState } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

export const LABEL_STYLES: [style: string, label: string][] = [
  ["D", "1, 2, 3…"], ["r", "i, ii, iii…"], ["R", "I, II, III…"], ["a", "a, b, c…"], ["A", "A, B, C…"],
];

export interface PageLabelsDialogProps {
  onClose: () => void;
  onDone: () => void;
  onToast: ShowToast;
}

export function PageLabelsDialog({ onClose, onDone, onToast }: PageLabelsDialogProps) {
  const [start, setStart] = useState("1");
  const [style, setStyle] = useState("D");
  const [running, setRunning] = useState(false);

  const apply = async () => {
    setRunning(true);
    try {
      await api.setPageLabels(Number.parseInt(start, 10) || 1, style);
      onToast("Page labels applied", "success");
      onDone();
      onClose();
    } catch (error) {
      onToast(errorText(error), "error");
    } finally {
      setRunning(false);
    }
  };

  const field = "rounded border border-gray-300 px-2 py-1 text-sm";
  return (
    <Modal title="Page Labels" onClose={onClose} boxClassName="w-[420px]" footer={<>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100">
        Cancel</button>
      <button type="button" disabled={running} onClick={() => void apply()}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
        {running ? "Applying…" : "Apply"}</button>
    </>}>
      <p className="mb-3 text-sm text-gray-600">
        Set logical page numbers shown in the viewer (separate from Bates/header stamps).
      </p>
      <div className="flex gap-4 text-sm">
        <label className="flex flex-col gap-1">Start at
          <input aria-label="Start at" type="number" min={1} value={start} onChange={(e) => setStart(e.target.value)}
            className={`${field} w-24`} />
        </label>
        <label className="flex flex-col gap-1">Style
          <select aria-label="Style" value={style} onChange={(e) => setStyle(e.target.value)} className={field}>
            {LABEL_STYLES.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        </label>
      </div>
    </Modal>
  );
}

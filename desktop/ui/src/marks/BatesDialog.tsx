// The Bates dialog: a running, zero-padded number with a prefix and a suffix
// stamped on every page. It starts from its start values at each opening.
import { useRef, useState } from "react";
import { addBatesNumbers } from "../api/commands";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { BATES_POSITIONS, BATES_RANGES, BATES_START, batesArgs, batesPreview } from "./markModel";
import type { BatesForm } from "./markModel";

/** Stamps the numbers; whether it went through. */
export async function runBates(form: BatesForm, toast: ShowToast): Promise<boolean> {
  const a = batesArgs(form);
  try {
    const n = Number(await addBatesNumbers(a.prefix, a.suffix, a.start, a.digits, a.fontSize, a.position));
    toast(`Bates numbers added to ${n} ${n === 1 ? "page" : "pages"}`, "success");
    return true;
  } catch (error) {
    toast(`Error: ${errorText(error)}`, "error");
    return false;
  }
}

interface BatesDialogProps {
  onClose: () => void;
  toast: ShowToast;
  onDone: () => void;
}

const FIELD = "w-full rounded border border-gray-300 px-2 py-1";

export function BatesDialog({ onClose, toast, onDone }: BatesDialogProps) {
  const [form, setForm] = useState<BatesForm>(BATES_START);
  const [running, setRunning] = useState(false);
  const started = useRef(false);
  const set = (key: keyof BatesForm) => (value: string) => setForm((f) => ({ ...f, [key]: value }));

  const apply = async () => {
    if (started.current) return;
    started.current = true;
    setRunning(true);
    const done = await runBates(form, toast);
    started.current = false;
    setRunning(false);
    if (done) {
      onDone();
      onClose();
    }
  };
  const text = (label: string, key: keyof BatesForm, placeholder: string) => (
    <label className="block">
      <span className="block text-xs text-gray-600">{label}</span>
      <input type="text" placeholder={placeholder} value={form[key]} onChange={(e) => set(key)(e.target.value)}
        className={FIELD} />
    </label>
  );
  const number = (label: string, key: keyof BatesForm, range: { min: number; max: number }) => (
    <label className="block">
      <span className="block text-xs text-gray-600">{label}</span>
      <input type="number" min={range.min} max={range.max} value={form[key]} onChange={(e) => set(key)(e.target.value)}
        className={FIELD} />
    </label>
  );
  const footer = (
    <>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5">Cancel</button>
      <button type="button" disabled={running} onClick={() => void apply()}
        className="rounded bg-accent px-3 py-1.5 text-white hover:bg-accent-hover disabled:opacity-50">Apply</button>
    </>
  );
  return (
    <Modal title="Bates Numbering" onClose={onClose} footer={footer}>
      <div className="grid grid-cols-2 gap-3 text-sm">
        {text("Prefix", "prefix", "e.g. ABC-")}
        {text("Suffix", "suffix", "e.g. -CONF")}
        {number("Start Number", "start", BATES_RANGES.start)}
        {number("Digits (zero-padded)", "digits", BATES_RANGES.digits)}
        {number("Font Size", "fontSize", BATES_RANGES.fontSize)}
        <label className="block">
          <span className="block text-xs text-gray-600">Position</span>
          <select value={form.position} onChange={(e) => set("position")(e.target.value)} className={FIELD}>
            {BATES_POSITIONS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
          </select>
        </label>
      </div>
      <p data-testid="bates-preview" className="mt-3 text-sm">Preview: <span className="font-mono">{batesPreview(form)}</span></p>
    </Modal>
  );
}

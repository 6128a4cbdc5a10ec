// The add-field dialog: a text or checkbox field in the rectangle drawn with
// the form-field tool, or a default box near the page's corner without one.
import { useState } from "react";
import { addFormField } from "../api/commands";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

/** The corners used when no rectangle was drawn: 208 x 24 points. */
export const DEFAULT_FIELD_RECT: [number, number, number, number] = [72, 72, 280, 96];

interface AddFormFieldDialogProps {
  pageIndex: number;
  rect: [number, number, number, number] | null;
  onClose: () => void;
  onDone: () => void;
  onToast: ShowToast;
}

export function AddFormFieldDialog({ pageIndex, rect, onClose, onDone, onToast }: AddFormFieldDialogProps) {
  const [name, setName] = useState("Field1");
  const [type, setType] = useState("text");
  const [busy, setBusy] = useState(false);

  const add = async () => {
    if (busy || !name.trim()) return;
    setBusy(true);
    const [x1, y1, x2, y2] = rect ?? DEFAULT_FIELD_RECT;
    try {
      await addFormField(type, name, pageIndex, x1, y1, x2, y2, []);
      onToast(`Added ${type} field "${name}"`, "success");
      onDone();
      onClose();
    } catch (error) {
      onToast(errorText(error), "error");
      setBusy(false);
    }
  };
  const footer = (
    <>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5">Cancel</button>
      <button type="button" disabled={busy || !name.trim()} onClick={() => void add()}
        className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50">{busy ? "Adding…" : "Add Field"}</button>
    </>
  );
  return (
    <Modal title="Add Form Field" onClose={onClose} footer={footer}>
      <div className="space-y-3 text-sm">
        <p>Adds a form field on page {pageIndex + 1} at the position you selected.</p>
        <label className="block">
          <span className="mb-1 block font-medium">Field name</span>
          <input value={name} onChange={(e) => setName(e.target.value)} className="w-full rounded border border-gray-300 px-2 py-1" />
        </label>
        <label className="block">
          <span className="mb-1 block font-medium">Type</span>
          <select value={type} onChange={(e) => setType(e.target.value)} className="w-full rounded border border-gray-300 px-2 py-1">
            <option value="text">Text</option>
            <option value="checkbox">Checkbox</option>
          </select>
        </label>
      </div>
    </Modal>
  );
}

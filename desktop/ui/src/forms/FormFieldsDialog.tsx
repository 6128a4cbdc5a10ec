// The form-fields dialog: every field of the document with an input for its
// value, all written in one undo step. Document texts (names, values,
// options) show as text.
import { useEffect, useState } from "react";
import { getFormFields, setFieldValue, withUndoGroupOrNone } from "../api/commands";
import { errorText } from "../api/helpers";
import type { FormFieldInfoDto } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

/** The writes of Save Form Data, one per field in the map's order. */
export function fieldWrites(values: Map<string, string>): (() => Promise<unknown>)[] {
  return [...values].map(([name, value]) => () => setFieldValue(name, value));
}

export function FormFieldsDialog({ onClose, toast }: { onClose: () => void; toast: ShowToast }) {
  const [fields, setFields] = useState<FormFieldInfoDto[]>([]);
  const [values, setValues] = useState(new Map<string, string>());
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let live = true;
    getFormFields().then((list) => {
      if (!live) return;
      setFields(list);
      setValues(new Map(list.map((field) => [field.name, field.value ?? ""])));
    }, () => {}).finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, []);
  const set = (name: string, value: string) => setValues((map) => new Map(map).set(name, value));

  const save = async () => {
    if (saving) return;
    setSaving(true);
    try {
      // A failed write takes the ones before it back with it: no half-saved form.
      await withUndoGroupOrNone(fieldWrites(values));
      toast(`${values.size} fields updated`, "success");
      onClose();
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
      setSaving(false);
    }
  };
  const input = (field: FormFieldInfoDto) => {
    const value = values.get(field.name) ?? "";
    if (field.field_type === "CheckBox") {
      return <input type="checkbox" aria-label={field.name} checked={value === "Yes"}
        onChange={(e) => set(field.name, e.target.checked ? "Yes" : "Off")} />;
    }
    if (field.options.length) {
      return (
        <select aria-label={field.name} value={value} onChange={(e) => set(field.name, e.target.value)}
          className="rounded border border-gray-300 px-2 py-1">
          <option value="">—</option>
          {field.options.map((option) => <option key={option} value={option}>{option}</option>)}
        </select>
      );
    }
    return <input aria-label={field.name} value={value} onChange={(e) => set(field.name, e.target.value)}
      className="w-full rounded border border-gray-300 px-2 py-1" />;
  };
  const footer = fields.length > 0 && (
    <>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-3 py-1.5">Cancel</button>
      <button type="button" disabled={saving} onClick={() => void save()}
        className="rounded bg-blue-600 px-3 py-1.5 text-white disabled:opacity-50">Save Form Data</button>
    </>
  );
  return (
    <Modal title="Interactive Form Fields" onClose={onClose} footer={footer || undefined}>
      <div data-loaded={loaded} className="max-h-[50vh] overflow-y-auto text-sm">
        {loaded && fields.length === 0 ? <p>No compatible form fields found in this document.</p> : (
          <ul className="space-y-2">
            {fields.map((field) => (
              <li key={field.name}>
                <div className="mb-0.5 text-gray-700">{field.name} ({field.field_type})</div>
                {input(field)}
              </li>
            ))}
          </ul>
        )}
      </div>
    </Modal>
  );
}

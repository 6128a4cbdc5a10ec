// The document's information entries: six shown for editing, every key the
// document had written back in one undo step.
import { useEffect, useState } from "react";
import { getMetadata, setMetadata, withUndoGroup } from "../api/commands";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Modal } from "./Modal";

export const PROPERTY_KEYS = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"];

export function PropertiesDialog({ onClose, toast }: { onClose: () => void; toast: ShowToast }) {
  const [entries, setEntries] = useState<[string, string][]>([]);
  useEffect(() => {
    let current = true;
    void getMetadata().then(
      (map) => current && setEntries(Object.entries(map ?? {}).map(([k, v]) => [k, String(v ?? "")])),
      () => {},
    );
    return () => { current = false; };
  }, []);

  const value = (key: string) => entries.find(([k]) => k === key)?.[1] ?? "";
  const edit = (key: string, text: string) =>
    setEntries((list) => (list.some(([k]) => k === key)
      ? list.map(([k, v]) => [k, k === key ? text : v] as [string, string])
      : [...list, [key, text]]));

  const save = async () => {
    try {
      await withUndoGroup(async () => {
        for (const [key, text] of entries) await setMetadata(key, text);
      });
      toast("Metadata updated", "success");
      onClose();
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    }
  };

  return (
    <Modal title="Document Properties" onClose={onClose}>
      <div className="grid grid-cols-[6rem_1fr] items-center gap-2 text-sm">
        {PROPERTY_KEYS.map((key) => (
          <label key={key} className="contents">
            <span className="text-gray-700">{key}</span>
            <input aria-label={key} value={value(key)} onChange={(event) => edit(key, event.target.value)}
              className="rounded border border-gray-300 px-2 py-1" />
          </label>
        ))}
      </div>
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="rounded border border-gray-300 px-3 py-1.5" onClick={onClose}>Cancel</button>
        <button type="button" className="rounded bg-blue-600 px-3 py-1.5 text-white" onClick={() => void save()}>
          Save Properties
        </button>
      </div>
    </Modal>
  );
}

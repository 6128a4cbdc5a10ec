// The document's information entries: six shown for editing, every key the
// document had written back in one undo step.
import { useEffect, useState } from "react";
import { getMetadata, setMetadata, withUndoGroup } from "../api/commands";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Modal } from "./Modal";

export const PROPERTY_KEYS = ["Title", "Author", "Subject", "Keywords", "Creator", "Producer"];

// Every key the document holds, in its order, with what the user typed in
// place of the stored value, then the keys only typed.
export function entriesToSave(stored: [string, string][], edits: Record<string, string>): [string, string][] {
  return [
    ...stored.map(([k, v]) => [k, edits[k] ?? v] as [string, string]),
    ...Object.entries(edits).filter(([k]) => !stored.some(([s]) => s === k)),
  ];
}

export function PropertiesDialog({ onClose, toast }: { onClose: () => void; toast: ShowToast }) {
  // What the document holds and what the user typed are kept apart, so an
  // edit typed before the entries arrive is not overwritten by them.
  const [stored, setStored] = useState<[string, string][]>([]);
  const [edits, setEdits] = useState<Record<string, string>>({});
  useEffect(() => {
    let current = true;
    void getMetadata().then(
      (map) => current && setStored(Object.entries(map ?? {}).map(([k, v]) => [k, String(v ?? "")])),
      () => {},
    );
    return () => { current = false; };
  }, []);

  const value = (key: string) => edits[key] ?? stored.find(([k]) => k === key)?.[1] ?? "";
  const edit = (key: string, text: string) => setEdits((typed) => ({ ...typed, [key]: text }));
  const save = async () => {
    try {
      await withUndoGroup(async () => {
        for (const [key, text] of entriesToSave(stored, edits)) await setMetadata(key, text);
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

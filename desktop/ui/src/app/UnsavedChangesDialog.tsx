// The Save / Don't Save / Cancel question before documents with changes go
// away; Escape, the close button and a click outside answer "cancel".
import { useEffect, useRef } from "react";
import type { UnsavedTab } from "../api/types";
import { Modal } from "../common/Modal";
import { tabLabel } from "../workspace/TabStrip";

export type UnsavedChoice = "save" | "discard" | "cancel";

export function UnsavedChangesDialog({ tabs, onChoose }: { tabs: UnsavedTab[]; onChoose: (choice: UnsavedChoice) => void }) {
  const saveButton = useRef<HTMLButtonElement>(null);
  useEffect(() => saveButton.current?.focus(), []);

  const several = tabs.length > 1;
  return (
    <Modal title="Unsaved Changes" onClose={() => onChoose("cancel")}>
      {several ? (
        <>
          <p className="font-medium">Save changes to your documents?</p>
          <p className="my-2 text-sm text-gray-600">
            The following documents have changes that have not been saved. If you don't save, the changes will be lost.
          </p>
          <ul className="max-h-40 list-disc overflow-y-auto pl-5 text-sm">
            {tabs.map((tab) => <li key={tab.id} title={tab.file_path ?? undefined}>{tabLabel(tab)}</li>)}
          </ul>
        </>
      ) : (
        <>
          <p className="font-medium">Save changes to &quot;{tabs[0] ? tabLabel(tabs[0]) : "Untitled"}&quot;?</p>
          <p className="my-2 text-sm text-gray-600">Your changes will be lost if you don't save them.</p>
        </>
      )}
      <div className="mt-4 flex gap-2">
        <button type="button" className="rounded border border-gray-300 bg-white px-3 py-1.5 text-red-600"
          onClick={() => onChoose("discard")}>Don't Save</button>
        <span className="flex-1" />
        <button type="button" className="rounded border border-gray-300 px-3 py-1.5" onClick={() => onChoose("cancel")}>Cancel</button>
        <button type="button" ref={saveButton} className="rounded bg-blue-600 px-3 py-1.5 text-white"
          onClick={() => onChoose("save")}>{several ? "Save All" : "Save"}</button>
      </div>
    </Modal>
  );
}

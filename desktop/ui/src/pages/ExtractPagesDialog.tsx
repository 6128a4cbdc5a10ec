// The extract dialog: typed pages written to a new file, and on request
// handed to the root to be deleted from the document afterwards.
import { useState } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import { PDF_FILTER, saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { isOpenDocumentFile, OWN_FILE_REASON } from "./ownFile";
import { parsePageList } from "./pageList";

export interface ExtractPagesDialogProps {
  onClose: () => void;
  toast: ShowToast;
  onExtractDone: (indexes: number[]) => void;
}

export function ExtractPagesDialog({ onClose, toast, onExtractDone }: ExtractPagesDialogProps) {
  const [text, setText] = useState("");
  const [remove, setRemove] = useState(false);
  const [running, setRunning] = useState(false);

  const extract = async () => {
    if (!text.trim()) return toast("Please specify pages", "error");
    const indexes = parsePageList(text);
    if (!indexes?.length) return toast("Invalid page selection", "error");
    setRunning(true);
    try {
      const path = await saveDialog({ defaultPath: "extracted.pdf", filters: PDF_FILTER });
      if (!path) return;
      if (await isOpenDocumentFile(path)) return toast(`Extraction failed: ${OWN_FILE_REASON}`, "error");
      const k = await api.extractPages(indexes, path);
      if (remove) onExtractDone(indexes);
      else toast(`Extracted ${k} pages successfully`, "success");
      onClose();
    } catch (error) {
      toast(`Extraction failed: ${errorText(error)}`, "error");
    } finally {
      setRunning(false);
    }
  };

  return (
    <Modal title="Extract Pages" onClose={onClose} footer={<>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100">
        Cancel</button>
      <button type="button" disabled={running} onClick={() => void extract()}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
        Extract &amp; Save As PDF</button>
    </>}>
      <label className="block text-sm font-semibold">Pages to extract
        <input aria-label="Pages to extract" value={text} placeholder="e.g., 1, 3-5" onChange={(e) => setText(e.target.value)}
          className="mt-1 w-full rounded border border-gray-300 px-2 py-1 font-normal" />
      </label>
      <p className="mt-1 text-xs text-gray-500">Specify page numbers and/or ranges separated by commas.</p>
      <label className="mt-3 flex items-center gap-2 text-sm">
        <input type="checkbox" checked={remove} onChange={(e) => setRemove(e.target.checked)} />
        Delete the pages after extraction
      </label>
    </Modal>
  );
}

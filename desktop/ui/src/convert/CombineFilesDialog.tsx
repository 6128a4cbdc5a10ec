// The combine dialog: PDF files picked on disk, put in order by the user and
// joined into one new file, which the root then opens.
import { useEffect, useRef, useState } from "react";
import { combinePdfs } from "../api/commands";
import { pickedPaths } from "../api/adapter";
import { errorText } from "../api/helpers";
import { openDialog, PDF_FILTER, saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Icon } from "../common/Icon";
import { Modal } from "../common/Modal";
import { addCombinePaths, canMove, combinedDefaultPath, combinedText, folderOf, moveEntry } from "./convertModel";
import type { CombineEntry } from "./convertModel";

export interface CombineFilesDialogProps {
  /** The files to start from; paths appended later (hand-overs) join the list. */
  initialFiles: string[];
  onClose: () => void;
  toast: ShowToast;
  onCombined: (path: string) => void;
}

const BUTTON = "rounded border border-gray-300 px-3 py-1 text-sm hover:bg-gray-50 disabled:opacity-50";

export function CombineFilesDialog({ initialFiles, onClose, toast, onCombined }: CombineFilesDialogProps) {
  const [files, setFiles] = useState<CombineEntry[]>(() => addCombinePaths([], initialFiles));
  const [selected, setSelected] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const seen = useRef(initialFiles.length);

  useEffect(() => {
    const fresh = initialFiles.slice(seen.current);
    seen.current = initialFiles.length;
    if (fresh.length) setFiles((list) => addCombinePaths(list, fresh));
  }, [initialFiles]);

  const add = async () => {
    const chosen = pickedPaths(await openDialog({ multiple: true, filters: PDF_FILTER }).catch(() => null));
    if (chosen.length) setFiles((list) => addCombinePaths(list, chosen));
  };

  const remove = () => {
    if (selected === null) return;
    setFiles((list) => list.filter((_, i) => i !== selected));
    setSelected(null);
  };

  const move = (step: -1 | 1) => {
    if (selected === null) return;
    const moved = moveEntry(files, selected, step);
    setFiles(moved.list);
    setSelected(moved.selected);
  };

  const create = async () => {
    if (files.length < 2) return toast("Add at least 2 files to combine", "error");
    const output = await saveDialog({ defaultPath: combinedDefaultPath(files), filters: PDF_FILTER }).catch(() => null);
    if (!output) return;
    setRunning(true);
    try {
      const pages = await combinePdfs(files.map((file) => file.path), output);
      toast(combinedText(files.length, pages, output), "success");
      onCombined(output);
      onClose();
    } catch (error) {
      toast(`Combine failed: ${errorText(error)}`, "error");
    } finally {
      setRunning(false);
    }
  };

  const footer = (
    <>
      <button type="button" onClick={onClose} className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100">
        Cancel</button>
      <button type="button" disabled={running || files.length < 2} onClick={() => void create()}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
        {running ? "Combining…" : "Create"}</button>
    </>
  );

  return (
    <Modal title="Combine Files" onClose={onClose} footer={footer} boxClassName="max-h-[80vh] w-[680px]">
      <div className="space-y-3 text-sm">
        <p className="text-gray-600">
          Combine multiple PDF files into one document. Add files, arrange the order, and click Create.</p>
        <div className="flex items-center gap-2">
          <span className="mr-auto font-semibold">Files to combine</span>
          <button type="button" onClick={() => void add()} className={BUTTON}>Add Files…</button>
          <button type="button" disabled={selected === null} onClick={remove} className={BUTTON}>Remove</button>
          <button type="button" disabled={!canMove(files.length, selected, -1)} onClick={() => move(-1)}
            className={BUTTON}>Move Up</button>
          <button type="button" disabled={!canMove(files.length, selected, 1)} onClick={() => move(1)}
            className={BUTTON}>Move Down</button>
        </div>
        <div className="max-h-[45vh] overflow-y-auto rounded border border-gray-200">
          <table className="w-full table-fixed text-left" data-testid="combine-files">
            <thead className="bg-gray-50 text-xs text-gray-500">
              <tr>
                <th className="w-8 px-2 py-1" aria-label="Icon" />
                <th className="w-48 px-2 py-1">Name</th>
                <th className="w-16 px-2 py-1">Size</th>
                <th className="px-2 py-1">Path</th>
              </tr>
            </thead>
            <tbody>
              {files.map((file, i) => (
                <tr key={file.path} aria-selected={selected === i} onClick={() => setSelected(i)}
                  className={`cursor-pointer border-t border-gray-100 ${selected === i ? "bg-blue-100" : "hover:bg-gray-50"}`}>
                  <td className="px-2 py-1 text-red-600"><Icon name="file-text" size={16} /></td>
                  <td className="truncate px-2 py-1" title={file.path}>{file.name}</td>
                  <td className="px-2 py-1 text-gray-500">{file.size}</td>
                  <td className="truncate px-2 py-1 text-gray-500">{folderOf(file.path)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {!files.length && (
            <p className="px-3 py-6 text-center text-gray-500">
              No files added yet. Click &ldquo;Add Files…&rdquo; to get started.</p>
          )}
        </div>
      </div>
    </Modal>
  );
}

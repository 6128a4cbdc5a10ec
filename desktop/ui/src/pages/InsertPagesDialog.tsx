// The insert dialog: a blank page or pages of another file, before or after a
// chosen page. It stays mounted while a document is open, so its choices last
// between openings; the root does the inserting.
import { useState } from "react";
import { pickedPath } from "../api/adapter";
import { openDialog, PDF_FILTER } from "../api/shell";
import type { InsertRequest } from "../app/pageActions";
import { dialogInsertPosition } from "./organizeModel";
import type { InsertAnchor, InsertLocation } from "./organizeModel";
import { parsePageList } from "./pageList";

export const NO_FILE_MESSAGE = "Please select a PDF file to insert.";
export const INVALID_LIST_MESSAGE = "Invalid page selection";

export interface InsertPagesDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: (request: InsertRequest) => void;
  currentPage: number;
  pageCount: number;
}

const field = "rounded border border-gray-300 px-2 py-1 text-sm";

export function InsertPagesDialog({ isOpen, onClose, onConfirm, currentPage, pageCount }: InsertPagesDialogProps) {
  const [source, setSource] = useState<"blank" | "file">("blank");
  const [path, setPath] = useState("");
  const [pageList, setPageList] = useState("");
  const [location, setLocation] = useState<InsertLocation>("after");
  const [anchor, setAnchor] = useState<InsertAnchor>("current");
  const [typedNumber, setTypedNumber] = useState(() => currentPage + 1);
  if (!isOpen) return null;

  const browse = async () => {
    try {
      const picked = await openDialog({ multiple: false, filters: PDF_FILTER });
      const chosen = Array.isArray(picked) ? (picked.length === 1 ? pickedPath(picked[0]) : null) : pickedPath(picked);
      if (chosen) setPath(chosen);
    } catch (error) {
      console.warn("open dialog failed", error);
    }
  };

  const insert = () => {
    if (source === "file" && !path) {
      window.alert(NO_FILE_MESSAGE);
      return;
    }
    const indices = source === "file" ? parsePageList(pageList) : [];
    if (indices === null) {
      window.alert(INVALID_LIST_MESSAGE);
      return;
    }
    const position = dialogInsertPosition(location, anchor, currentPage, pageCount, typedNumber);
    onConfirm({ kind: source, path: source === "file" ? path : "", position, indices, width: 612, height: 792 });
  };

  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/50">
      <div role="dialog" aria-modal="true" aria-label="Insert Pages" className="w-[500px] rounded-lg bg-white shadow-2xl">
        <div className="flex items-center justify-between rounded-t-lg bg-frame px-4 py-2 text-white">
          <h2 className="font-semibold">Insert Pages</h2>
          <button type="button" aria-label="Close" onClick={onClose} className="px-2">✕</button>
        </div>
        <div className="space-y-4 p-4 text-sm">
          <fieldset className="space-y-2">
            <legend className="mb-1 font-semibold">Source</legend>
            <label className="flex items-center gap-2">
              <input type="radio" name="insert-source" checked={source === "blank"} onChange={() => setSource("blank")} />
              Blank Page
            </label>
            <label className="flex items-center gap-2">
              <input type="radio" name="insert-source" checked={source === "file"} onChange={() => setSource("file")} />
              From File...
            </label>
            {source === "file" && (
              <div className="space-y-2 pl-6">
                <div className="flex gap-2">
                  <input aria-label="File to insert" readOnly value={path} placeholder="Select PDF document..."
                    className={`${field} flex-1 bg-gray-50`} />
                  <button type="button" onClick={() => void browse()}
                    className="rounded border border-gray-300 px-3 hover:bg-gray-100">Browse...</button>
                </div>
                <label className="block">
                  Pages to Insert (leave blank for all):
                  <input aria-label="Pages to insert" value={pageList} placeholder="e.g. 1-3, 5"
                    onChange={(e) => setPageList(e.target.value)} className={`${field} mt-1 w-full`} />
                </label>
              </div>
            )}
          </fieldset>
          <fieldset className="space-y-2">
            <legend className="mb-1 font-semibold">Destination</legend>
            <label className="flex items-center gap-2">
              <span className="w-16">Location</span>
              <select aria-label="Location" value={location} className={field}
                onChange={(e) => setLocation(e.target.value as InsertLocation)}>
                <option value="before">Before</option>
                <option value="after">After</option>
              </select>
            </label>
            <label className="flex items-center gap-2">
              <span className="w-16">Page</span>
              <select aria-label="Page" value={anchor} className={field}
                onChange={(e) => setAnchor(e.target.value as InsertAnchor)}>
                <option value="first">First</option>
                <option value="current">Current Page ({currentPage + 1})</option>
                <option value="last">Last</option>
                <option value="number">Page No.</option>
              </select>
            </label>
            {anchor === "number" && (
              <label className="flex items-center gap-2 pl-[72px]">
                Page number:
                <input aria-label="Page number" type="number" min={1} max={pageCount} value={typedNumber}
                  onChange={(e) => setTypedNumber(Number.parseInt(e.target.value, 10) || 1)}
                  className={`${field} w-20`} />
                of {pageCount}
              </label>
            )}
          </fieldset>
        </div>
        <div className="flex justify-end gap-2 border-t border-gray-200 px-4 py-3">
          <button type="button" onClick={onClose} className="rounded border border-gray-300 px-4 py-1.5 hover:bg-gray-100">
            Cancel</button>
          <button type="button" onClick={insert} className="rounded bg-accent px-4 py-1.5 text-white hover:bg-accent-hover">
            Insert</button>
        </div>
      </div>
    </div>
  );
}

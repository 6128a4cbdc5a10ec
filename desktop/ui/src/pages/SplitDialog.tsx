// The split dialog: the pages after a chosen page to a new file, chunks of N
// pages, or every page alone into a folder. The open document is never
// changed, and no output may replace its file.
import { useState } from "react";
import { pickedPath } from "../api/adapter";
import * as api from "../api/commands";
import { errorText, plural } from "../api/helpers";
import { openDialog, PDF_FILTER, saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { isOpenDocumentFile, OWN_FILE_REASON } from "./ownFile";

export interface SplitDialogProps {
  pageCount: number;
  filePath: string | null;
  onClose: () => void;
  toast: ShowToast;
}

type Mode = "after" | "every" | "single";

const MODES: { mode: Mode; title: string; text: string }[] = [
  { mode: "after", title: "Split after page", text: "Save the pages after page N to a new file; this document keeps every page." },
  { mode: "every", title: "Split every N pages", text: "Create multiple PDFs with a fixed number of pages each." },
  { mode: "single", title: "Split into single pages", text: "Save every page as its own PDF file." },
];

/** The file name of the document without a final ".pdf", or "document". */
export function splitBaseName(filePath: string | null): string {
  const name = filePath?.split(/[\\/]/).pop() ?? "";
  return name.replace(/\.pdf$/i, "") || "document";
}

const numberOr = (text: string, fallback: number) => {
  const n = Number.parseInt(text, 10);
  return Number.isNaN(n) ? fallback : n;
};

export function SplitDialog({ pageCount, filePath, onClose, toast }: SplitDialogProps) {
  const [mode, setMode] = useState<Mode>("after");
  const [after, setAfter] = useState(String(Math.min(2, pageCount)));
  const [perFile, setPerFile] = useState("1");
  const [running, setRunning] = useState(false);
  const base = splitBaseName(filePath);
  const n = numberOr(after, 0);

  const chooseFolder = async () => {
    const picked = await openDialog({ directory: true, multiple: false, title: "Choose output folder" });
    return pickedPath(Array.isArray(picked) ? picked[0] : picked);
  };

  const splitAfter = async () => {
    if (n < 1 || n >= pageCount) return toast(`Choose a page between 1 and ${pageCount - 1}`, "error");
    const path = await saveDialog({ defaultPath: `${base}-part2.pdf`, filters: PDF_FILTER });
    if (!path) return;
    if (await isOpenDocumentFile(path)) return toast(`Split failed: ${OWN_FILE_REASON}`, "error");
    const k = await api.splitPdf(n, path);
    toast(`Saved ${k} page${plural(k)} (pages ${n + 1}–${pageCount}) to a new file. The open document is unchanged.`,
      "success");
    onClose();
  };

  const splitEvery = async () => {
    const per = numberOr(perFile, 0);
    if (per < 1) return toast("Pages per file must be at least 1", "error");
    const folder = await chooseFolder();
    if (!folder) return;
    const files = await api.splitPdfEvery(per, folder, base);
    toast(`Created ${files.length} PDF file${plural(files.length)}`, "success");
    onClose();
  };

  const splitSingle = async () => {
    const folder = await chooseFolder();
    if (!folder) return;
    const files = await api.splitPdfAllPages(folder, base);
    toast(`Created ${files.length} single-page PDF${plural(files.length)}`, "success");
    onClose();
  };

  const split = async () => {
    setRunning(true);
    try {
      await (mode === "after" ? splitAfter() : mode === "every" ? splitEvery() : splitSingle());
    } catch (error) {
      toast(`Split failed: ${errorText(error)}`, "error");
    } finally {
      setRunning(false);
    }
  };

  const close = () => {
    if (!running) onClose();
  };
  const input = "w-20 rounded border border-gray-300 px-2 py-1 text-sm";
  return (
    <Modal title="Split PDF" onClose={close} boxClassName="w-[520px] max-h-[85vh]" footer={<>
      <button type="button" onClick={close} className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100">
        Cancel</button>
      <button type="button" disabled={running || pageCount < 2} onClick={() => void split()}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50">
        {running ? "Splitting…" : "Split"}</button>
    </>}>
      <p className="mb-3 text-sm text-gray-600">Extract pages into new files. Your open document is not modified.</p>
      <div className="space-y-2">
        {MODES.map((card) => (
          <label key={card.mode} className={`block cursor-pointer rounded border p-3 text-sm ${mode === card.mode ? "border-accent bg-orange-50" : "border-gray-200"}`}>
            <span className="flex items-center gap-2 font-semibold">
              <input type="radio" name="split-mode" checked={mode === card.mode} onChange={() => setMode(card.mode)} />
              {card.title}
            </span>
            <span className="mt-1 block pl-6 text-gray-600">{card.text}</span>
            {card.mode === "after" && mode === "after" && (
              <span className="mt-2 block space-y-1 pl-6">
                <input aria-label="Split after page" type="number" min={1} max={pageCount - 1} value={after}
                  onChange={(e) => setAfter(e.target.value)} className={input} />
                <span className="block text-gray-600">
                  Pages {n + 1}–{pageCount} go to the new file. This document keeps all {pageCount} pages.
                </span>
              </span>
            )}
            {card.mode === "every" && mode === "every" && (
              <span className="mt-2 flex items-center gap-2 pl-6">
                Pages per file
                <input aria-label="Pages per file" type="number" min={1} max={pageCount} value={perFile}
                  onChange={(e) => setPerFile(e.target.value)} className={input} />
              </span>
            )}
          </label>
        ))}
      </div>
    </Modal>
  );
}

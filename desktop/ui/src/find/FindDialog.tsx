// Find and replace over the whole document: the hits of a search listed with
// their page and snippet (a click goes to the page), and a replace-all that
// is one undo step, after which the search runs again.
import { useState } from "react";
import { replaceAllText, searchText } from "../api/commands";
import { errorText } from "../api/helpers";
import type { SearchHit } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

interface FindDialogProps {
  onClose: () => void;
  onGoToPage: (pageIndex: number) => void;
  toast: ShowToast;
}

export function replacedText(count: number, failedPages: number[]): string {
  const replaced = `Replaced ${count} occurrence${count === 1 ? "" : "s"}`;
  if (!failedPages.length) return replaced;
  return `${replaced}; unreadable pages: ${failedPages.map((p) => p + 1).join(", ")}`;
}

export function FindDialog({ onClose, onGoToPage, toast }: FindDialogProps) {
  const [query, setQuery] = useState("");
  const [replacement, setReplacement] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [busy, setBusy] = useState(false);

  const find = async (text = query) => {
    try {
      setHits(await searchText(text));
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    }
  };
  const replaceAll = async () => {
    setBusy(true);
    try {
      const result = await replaceAllText(query, replacement);
      toast(replacedText(result.count, result.failed_pages), "success");
      await find();
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal title="Find and Replace" onClose={onClose}>
      <form className="flex gap-2" onSubmit={(event) => { event.preventDefault(); void find(); }}>
        <input aria-label="Find text" className="flex-1 rounded border border-gray-300 px-2 py-1 text-sm"
          value={query} onChange={(event) => setQuery(event.target.value)} />
        <button type="submit" className="rounded bg-blue-600 px-3 py-1 text-sm text-white" disabled={!query}>
          Find
        </button>
      </form>
      <div className="mt-2 flex gap-2">
        <input aria-label="Replace with" className="flex-1 rounded border border-gray-300 px-2 py-1 text-sm"
          value={replacement} onChange={(event) => setReplacement(event.target.value)} />
        <button type="button" className="rounded border border-gray-300 px-3 py-1 text-sm"
          disabled={!query || busy} onClick={() => void replaceAll()}>
          Replace all
        </button>
      </div>
      {hits && (
        <div className="mt-3 text-sm">
          <p data-testid="find-count" className="text-gray-600">
            {hits.length} match{hits.length === 1 ? "" : "es"}
          </p>
          <ul className="mt-1 max-h-64 overflow-y-auto" aria-label="Matches">
            {hits.map((hit, i) => (
              <li key={i}>
                <button type="button" className="w-full rounded px-1 py-0.5 text-left hover:bg-gray-100"
                  onClick={() => onGoToPage(hit.page_index)}>
                  <span className="mr-2 text-gray-500">Page {hit.page_index + 1}</span>
                  <span>{hit.snippet}</span>
                </button>
              </li>
            ))}
          </ul>
        </div>
      )}
    </Modal>
  );
}

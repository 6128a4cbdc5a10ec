// Find and replace over the whole document: the hits of a search listed with
// their page and snippet (a click shows the page) and handed to the page view
// as highlights, a replace-all, and a redaction of every occurrence. Escape
// only hides the dialog (the highlights stay); × and a click outside close it.
import { useRef, useState } from "react";
import { redactAllMatches, replaceAllText, searchText } from "../api/commands";
import { errorText, plural } from "../api/helpers";
import type { SearchHighlight, SearchHit } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

/** The most hits listed as buttons; every hit still becomes a highlight. */
export const HIT_LIST_MAX = 1000;

interface FindReplaceDialogProps {
  onClose: () => void;
  /** Escape: the root's rule, which hides the dialog and keeps the highlights. */
  onEscape: () => void;
  toast: ShowToast;
  onGoToPage: (pageIndex: number) => void;
  onHighlights: (highlights: SearchHighlight[]) => void;
  onRefresh: () => void;
}

export function highlightsOf(hits: SearchHit[]): SearchHighlight[] {
  return hits.map((hit) => ({ page: hit.page_index, x: hit.x, y: hit.y, width: hit.width, height: hit.height }));
}

/** The toast of a finished replace-all and its kind. */
export function replaceOutcome(count: number, failedPages: number[]): [text: string, kind: "success" | "info" | "error"] {
  const failed = failedPages.length;
  if (count === 0) {
    return failed ? [`Replace failed on ${failed} page(s)`, "error"] : ["No replaceable occurrences found", "info"];
  }
  const replaced = `Replaced ${count} occurrence${count > 1 ? "s" : ""}`;
  if (!failed) return [replaced, "success"];
  return [`${replaced} (${failed} page${failed > 1 ? "s" : ""} could not be updated)`, "info"];
}

export const redactQuestion = (query: string) =>
  `Permanently redact all occurrences of "${query}"? This cannot be undone.`;

const FIELD = "flex-1 rounded border border-gray-300 px-2 py-1 text-sm";
const BUTTON = "rounded border border-gray-300 px-3 py-1 text-sm disabled:opacity-50";

export function FindReplaceDialog({ onClose, onEscape, toast, onGoToPage, onHighlights, onRefresh }: FindReplaceDialogProps) {
  const [query, setQuery] = useState("");
  const [replacement, setReplacement] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [replacing, setReplacing] = useState(false);
  // Replace and redact share one flag, set at the click.
  const busy = useRef(false);
  const blank = query.trim() === "";

  const showHits = (found: SearchHit[]) => {
    setHits(found);
    onHighlights(highlightsOf(found));
  };
  const find = async () => {
    if (blank) return;
    setSearching(true);
    try {
      const found = await searchText(query);
      showHits(found);
      if (!found.length) toast("No matches found", "info");
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    } finally {
      setSearching(false);
    }
  };
  const exclusive = async (work: () => Promise<void>) => {
    if (blank || busy.current) return;
    busy.current = true;
    setReplacing(true);
    try {
      await work();
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    } finally {
      busy.current = false;
      setReplacing(false);
    }
  };
  const replaceAll = () => exclusive(async () => {
    const result = await replaceAllText(query, replacement);
    const [text, kind] = replaceOutcome(result.count, result.failed_pages);
    toast(text, kind);
    if (result.count > 0) {
      onRefresh();
      showHits([]);
    }
  });
  const redactAll = () => exclusive(async () => {
    if (!window.confirm(redactQuestion(query))) return;
    const n = Number(await redactAllMatches(query));
    toast(n > 0 ? `Redacted ${n} occurrence${n > 1 ? "s" : ""}` : "No matches to redact", n > 0 ? "success" : "info");
    onRefresh();
    showHits([]);
  });

  const listed = hits.slice(0, HIT_LIST_MAX);
  return (
    <Modal title="Find & Replace" onClose={onClose} onEscape={onEscape}>
      <form className="flex gap-2" onSubmit={(event) => { event.preventDefault(); void find(); }}>
        <input aria-label="Find" placeholder="Find..." autoFocus className={FIELD} value={query}
          onChange={(event) => setQuery(event.target.value)} />
        <button type="submit" disabled={searching} className="rounded bg-blue-600 px-3 py-1 text-sm text-white disabled:opacity-50">
          {searching ? "Searching" : "Find"}</button>
      </form>
      <form className="mt-2 flex gap-2" onSubmit={(event) => { event.preventDefault(); void replaceAll(); }}>
        <input aria-label="Replace with" placeholder="Replace with..." className={FIELD} value={replacement}
          onChange={(event) => setReplacement(event.target.value)} />
        <button type="submit" disabled={replacing || blank} className={BUTTON}>{replacing ? "Replacing" : "Replace All"}</button>
        <button type="button" disabled={replacing || blank} onClick={() => void redactAll()}
          className={`${BUTTON} text-red-700`}>Redact All</button>
      </form>
      {hits.length > 0 && (
        <div className="mt-3 max-h-[15rem] overflow-y-auto text-sm" data-testid="find-results">
          <p className="text-gray-600">{hits.length} Result{plural(hits.length)} Found</p>
          <ul aria-label="Matches">
            {listed.map((hit, i) => (
              <li key={i}>
                <button type="button" onClick={() => onGoToPage(hit.page_index)}
                  className="flex w-full items-baseline gap-2 rounded px-1 py-0.5 text-left hover:bg-gray-100">
                  <span className="shrink-0 text-xs font-semibold uppercase text-blue-600">Page {hit.page_index + 1}</span>
                  <span className="truncate">...{hit.snippet}...</span>
                </button>
              </li>
            ))}
          </ul>
          {hits.length > listed.length && (
            <p className="px-1 text-gray-500">… and {hits.length - listed.length} more</p>
          )}
        </div>
      )}
    </Modal>
  );
}

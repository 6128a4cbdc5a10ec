// The line-by-line text differences of one page, with the count of pages
// that differ and buttons that lead from one differing page to the next.
// Document text is shown as text only.
import { useEffect, useState } from "react";
import { compareChangedPages, comparePageDiff } from "../api/commands";
import type { CompareDiffLine } from "../api/types";

export interface CompareTextDiffProps {
  pageIndex: number;
  active: boolean;
  onGoToPage?: (index: number) => void;
}

/** The differing page before or after `page` in `pages`, wrapping; off the list, the last or the first. */
export function neighbourDiff(pages: number[], page: number, step: 1 | -1): number {
  const at = pages.indexOf(page);
  if (step < 0) return at <= 0 ? pages[pages.length - 1] : pages[at - 1];
  return at < 0 || at === pages.length - 1 ? pages[0] : pages[at + 1];
}

function DiffRow({ line }: { line: CompareDiffLine }) {
  switch (line.kind) {
    case "same": return <div className="text-gray-500">{"  "}{line.left}</div>;
    case "changed": return <div className="text-amber-700">{"~ "}{line.left}{" → "}{line.right}</div>;
    case "added": return <div className="text-green-700">{"+ "}{line.right}</div>;
    case "removed": return <div className="text-red-700">{"− "}{line.left}</div>;
  }
}

export function CompareTextDiff({ pageIndex, active, onGoToPage }: CompareTextDiffProps) {
  const [lines, setLines] = useState<CompareDiffLine[]>([]);
  const [changedPages, setChangedPages] = useState<number[]>([]);
  const [loading, setLoading] = useState(false);
  const [expanded, setExpanded] = useState(true);

  useEffect(() => {
    if (!active) {
      setChangedPages([]);
      return;
    }
    let current = true;
    compareChangedPages().then((pages) => current && setChangedPages(pages), () => current && setChangedPages([]));
    return () => { current = false; };
  }, [active]);

  useEffect(() => {
    if (!active) {
      setLines([]);
      return;
    }
    let current = true;
    setLoading(true);
    comparePageDiff(pageIndex)
      .then((found) => current && setLines(found), () => current && setLines([]))
      .finally(() => current && setLoading(false));
    return () => { current = false; };
  }, [pageIndex, active]);

  if (!active) return null;
  const changes = lines.filter((line) => line.kind !== "same").length;
  const summary = loading ? "Analyzing…" : changes === 0 ? "No differences" : `${changes} change${changes === 1 ? "" : "s"}`;
  const showButtons = expanded && changedPages.length > 1 && onGoToPage;
  return (
    <section data-testid="compare-text-diff" className="shrink-0 border-t border-gray-300 bg-white text-xs">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 px-3 py-1.5">
        <button type="button" className="font-semibold" onClick={() => setExpanded((open) => !open)}>
          {expanded ? "▾" : "▸"} Text Differences — Page {pageIndex + 1}
        </button>
        <span data-testid="compare-diff-summary">{summary}</span>
        <span className="text-gray-500">Text diff — use overlay view for visual comparison</span>
        {changedPages.length > 0 && <span data-testid="compare-diff-pages">({changedPages.length} pages differ)</span>}
        {showButtons && (
          <span className="ml-auto flex gap-2">
            <button type="button" className="rounded border px-2" onClick={() => onGoToPage(neighbourDiff(changedPages, pageIndex, -1))}>
              ← Prev diff
            </button>
            <button type="button" className="rounded border px-2" onClick={() => onGoToPage(neighbourDiff(changedPages, pageIndex, 1))}>
              Next diff →
            </button>
          </span>
        )}
      </div>
      {expanded && (
        <div data-testid="compare-diff-lines" className="max-h-[10rem] overflow-auto whitespace-pre px-3 pb-2 font-mono">
          {loading ? "Loading diff…" : lines.length === 0 ? "No text to compare on this page."
            : lines.map((line, i) => <DiffRow key={i} line={line} />)}
        </div>
      )}
    </section>
  );
}

// The comparison frame around the three views: side by side (the page view
// beside the comparison page) or one overlay pane, each over the text
// differences of the page.
import type { ReactNode } from "react";
import { CompareOverlay } from "./CompareOverlay";
import { ComparePageView } from "./ComparePageView";
import { CompareTextDiff } from "./CompareTextDiff";
import type { Comparison } from "./useComparison";

export interface ComparePanesProps {
  comparison: Comparison;
  /** The open document's page view, shown in the left column. */
  pageView: ReactNode;
  filePath: string | null;
  currentPage: number;
  pageCount: number;
  zoom: number;
  onPageChange: (index: number) => void;
}

export function fileLabel(path: string | null): string {
  const name = path?.split(/[/\\]/).pop();
  return name || "Compare";
}

const button = "rounded border border-gray-300 bg-white px-2 py-0.5 text-xs hover:bg-gray-50";

export function ComparePanes(props: ComparePanesProps) {
  const { comparison, currentPage, pageCount, zoom, onPageChange } = props;
  const doc = comparison.compareDoc;
  if (!doc) return <>{props.pageView}</>;
  const setBoth = (index: number) => {
    comparison.setComparePage(index);
    onPageChange(index);
  };
  if (comparison.mode === "overlay") {
    return (
      <div data-testid="compare-panes" data-mode="overlay" className="flex min-h-0 min-w-0 flex-1 flex-col overflow-hidden">
        <div className="flex items-center gap-2 bg-violet-50 px-3 py-1.5 text-xs">
          <span className="font-semibold">Compare — Overlay</span>
          <button type="button" className={`ml-auto ${button}`} onClick={() => comparison.setMode("split")}>Side by side</button>
          <button type="button" className={button} onClick={comparison.close}>Close</button>
        </div>
        <CompareOverlay key={`overlay-${comparison.opened}`} pageIndex={currentPage} zoom={zoom} pageCount={Math.min(pageCount, doc.page_count)}
          onPageChange={setBoth} />
        <CompareTextDiff key={`diff-${comparison.opened}`} pageIndex={currentPage} active onGoToPage={setBoth} />
      </div>
    );
  }
  const choose = (index: number) => {
    comparison.setComparePage(index);
    if (index < pageCount) onPageChange(index);
  };
  return (
    <div data-testid="compare-panes" data-mode="split" className="grid min-h-0 min-w-0 flex-1 grid-cols-2 overflow-hidden">
      <div data-testid="compare-current" className="flex min-h-0 min-w-0 flex-col border-r border-gray-300">
        <div className="flex items-center gap-2 bg-blue-50 px-3 py-1.5 text-xs">
          <span className="font-semibold">Current Document</span>
          <span className="truncate text-gray-600">{props.filePath ?? "Untitled"}</span>
          <span className="ml-auto">Page {currentPage + 1} / {pageCount}</span>
        </div>
        <div className="flex min-h-0 flex-1">{props.pageView}</div>
      </div>
      <div data-testid="compare-other" className="flex min-h-0 min-w-0 flex-col">
        <div className="flex items-center gap-2 bg-amber-50 px-3 py-1.5 text-xs">
          <span className="font-semibold">Compare</span>
          <span className="truncate text-gray-600">{doc.file_path ?? "Untitled"}</span>
          <button type="button" className={button} onClick={() => comparison.setMode("overlay")}>Overlay</button>
          <span className="ml-auto">Page {comparison.comparePage + 1} / {doc.page_count}</span>
          <button type="button" className={button} onClick={comparison.close}>Close</button>
        </div>
        <ComparePageView key={`view-${comparison.opened}`} currentPage={comparison.comparePage} zoom={zoom} pageCount={doc.page_count}
          onPageChange={choose} label={fileLabel(doc.file_path)} />
        <CompareTextDiff key={`diff-${comparison.opened}`} pageIndex={comparison.comparePage} active onGoToPage={setBoth} />
      </div>
    </div>
  );
}

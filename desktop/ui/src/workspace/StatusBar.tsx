// The bottom bar: the document's name, its unsaved mark, the busy text, the page and the zoom.
import type { DocInfo } from "../api/types";
import { baseName } from "../app/recentFiles";

export function StatusBar({ docInfo, dirty, currentPage, zoom, busy, statusMessage }: {
  docInfo: DocInfo;
  dirty: boolean;
  currentPage: number;
  zoom: number;
  busy: boolean;
  statusMessage: string | null;
}) {
  return (
    <div data-testid="status-bar" className="flex h-8 items-center gap-4 border-t border-gray-300 bg-bar px-3 text-[11px] text-gray-700">
      {docInfo.file_path ? (
        <span className="max-w-[300px] truncate" title={docInfo.file_path}>{baseName(docInfo.file_path)}</span>
      ) : (
        <span className="italic">Untitled</span>
      )}
      {dirty && <span className="text-amber-600" title="Changes have not been saved (Ctrl/Cmd+S)">• Unsaved changes</span>}
      {busy && <span className="text-blue-600">{statusMessage ?? "Processing..."}</span>}
      <span className="mx-auto" data-testid="page-number">Page {currentPage + 1} of {docInfo.page_count}</span>
      <span data-testid="zoom">{zoom}%</span>
    </div>
  );
}

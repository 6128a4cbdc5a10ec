// The bottom bar: the sidebar toggle, the document's name, its unsaved mark
// and the busy text; page navigation with an editable page number; the zoom
// buttons, slider and presets. Changes go through the root's setters.
import { useState } from "react";
import type { DocInfo } from "../api/types";
import { baseName } from "../app/recentFiles";

export const ZOOM_PRESETS = [25, 50, 75, 100, 125, 150, 200, 300, 400, 500];
const STATUS_ZOOM_STEP = 10;

export interface StatusBarProps {
  docInfo: DocInfo;
  dirty: boolean;
  currentPage: number;
  zoom: number;
  sidebarOpen: boolean;
  onToggleSidebar: () => void;
  onPageChange: (index: number) => void;
  onZoomChange: (zoom: number) => void;
  loading: boolean;
  statusMessage: string | null;
}

/** The page index a typed page number asks for, or null when it is no page of the document. */
export function typedPage(text: string, pageCount: number): number | null {
  if (!/^\s*\d+\s*$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= pageCount ? n - 1 : null;
}

const navButton = "rounded px-1.5 py-0.5 hover:bg-gray-200 disabled:cursor-not-allowed disabled:opacity-40";

function PageNumber({ currentPage, pageCount, onPageChange }: {
  currentPage: number;
  pageCount: number;
  onPageChange: (index: number) => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  const commit = () => {
    const target = editing === null ? null : typedPage(editing, pageCount);
    if (target !== null) onPageChange(target);
    setEditing(null);
  };
  if (editing === null) {
    return (
      <button type="button" data-testid="page-number" title="Click to jump to page" className={navButton}
        onClick={() => setEditing(String(currentPage + 1))}>{currentPage + 1}</button>
    );
  }
  return (
    <input data-testid="page-input" autoFocus value={editing} onChange={(e) => setEditing(e.target.value)}
      onBlur={commit} className="w-10 rounded border border-gray-300 px-1 text-center"
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
        if (e.key === "Escape") setEditing(null);
      }} />
  );
}

export function StatusBar(props: StatusBarProps) {
  const { docInfo, currentPage, zoom, onPageChange, onZoomChange } = props;
  const count = docInfo.page_count;
  const first = currentPage <= 0;
  const last = currentPage >= count - 1;
  const preset = ZOOM_PRESETS.includes(zoom);
  return (
    <div data-testid="status-bar"
      className="flex h-8 items-center gap-3 border-t border-gray-300 bg-bar px-3 text-[11px] text-gray-700">
      <div className="flex min-w-0 flex-1 items-center gap-3">
        <button type="button" className={navButton} onClick={props.onToggleSidebar}
          title={props.sidebarOpen ? "Hide sidebar" : "Show sidebar"}>{props.sidebarOpen ? "◧" : "▣"}</button>
        {docInfo.file_path ? (
          <span className="max-w-[300px] truncate" title={docInfo.file_path}>{baseName(docInfo.file_path)}</span>
        ) : (
          <span className="italic">Untitled</span>
        )}
        {props.dirty && <span className="text-amber-600" title="Changes have not been saved (Ctrl/Cmd+S)">• Unsaved changes</span>}
        {props.loading && <span className="text-blue-600">{props.statusMessage ?? "Processing..."}</span>}
      </div>
      <div className="flex items-center gap-1" data-testid="page-nav">
        <button type="button" className={navButton} title="First page (Home)" disabled={first}
          onClick={() => onPageChange(0)}>⏮</button>
        <button type="button" className={navButton} title="Previous page (←)" disabled={first}
          onClick={() => onPageChange(Math.max(0, currentPage - 1))}>◀</button>
        <PageNumber currentPage={currentPage} pageCount={count} onPageChange={onPageChange} />
        <span data-testid="page-count">of {count}</span>
        <button type="button" className={navButton} title="Next page (→)" disabled={last}
          onClick={() => onPageChange(Math.min(count - 1, currentPage + 1))}>▶</button>
        <button type="button" className={navButton} title="Last page (End)" disabled={last}
          onClick={() => onPageChange(count - 1)}>⏭</button>
      </div>
      <div className="flex flex-1 items-center justify-end gap-1">
        <button type="button" className={navButton} title="Zoom out (Ctrl + −)" disabled={zoom <= 25}
          onClick={() => onZoomChange(Math.max(25, zoom - STATUS_ZOOM_STEP))}>−</button>
        <input type="range" data-testid="zoom-slider" min={25} max={500} step={5} value={zoom} title={`Zoom: ${zoom}%`} className="w-24"
          onChange={(e) => onZoomChange(Number(e.target.value))} />
        <button type="button" className={navButton} title="Zoom in (Ctrl + +)" disabled={zoom >= 500}
          onClick={() => onZoomChange(Math.min(500, zoom + STATUS_ZOOM_STEP))}>+</button>
        <select data-testid="zoom" value={preset ? String(zoom) : "custom"} className="rounded border border-gray-300 bg-white"
          onChange={(e) => onZoomChange(Number(e.target.value))}>
          {!preset && <option value="custom" disabled>{zoom}%</option>}
          {ZOOM_PRESETS.map((n) => <option key={n} value={n}>{n}%</option>)}
        </select>
        <button type="button" className={navButton} title="Reset zoom to 100% (Ctrl + 0)"
          onClick={() => onZoomChange(100)}>Reset</button>
      </div>
    </div>
  );
}

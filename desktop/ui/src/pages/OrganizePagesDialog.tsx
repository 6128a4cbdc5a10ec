// The organise grid: every page as a tile that loads its preview when it
// comes near the view, selection by click, drag and drop to reorder, and a
// toolbar that inserts, extracts, rotates and deletes pages. One action runs
// at a time; each ends with the root's refresh and a rebuilt grid.
import { useCallback, useEffect, useRef, useState } from "react";
import type { DragEvent as ReactDragEvent, MouseEvent as ReactMouseEvent, RefObject } from "react";
import { pickedPath } from "../api/adapter";
import * as api from "../api/commands";
import { errorText, plural } from "../api/helpers";
import { openDialog, saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Icon } from "../common/Icon";
import {
  clampSelection, clickSelection, draggedPages, dropPosition, EMPTY_SELECTION, gridInsertPosition, isIdentity,
  newPlaces, reorderAfterDrop, selectAll,
} from "./organizeModel";
import type { Selection } from "./organizeModel";
import { isOpenDocumentFile, OWN_FILE_REASON } from "./ownFile";

/** How near the visible area a tile must come before its preview is asked for. */
export const PREVIEW_MARGIN_PX = 200;
const PDF_ONLY = [{ name: "PDF", extensions: ["pdf"] }];

export interface OrganizePagesDialogProps {
  pageCount: number;
  /** The root's render key: an undo or redo elsewhere rebuilds the grid too. */
  renderKey: number;
  onClose: () => void;
  onDocChanged: () => Promise<void>;
  toast: ShowToast;
}

type Preview = { state: "loading" } | { state: "ready"; src: string } | { state: "failed" };

function Tile({ index, selected, dragging, observer, onPress, onDragStart, onDragOver }: {
  index: number;
  selected: boolean;
  dragging: boolean;
  observer: IntersectionObserver | null;
  onPress: (index: number, event: ReactMouseEvent) => void;
  onDragStart: (index: number, event: ReactDragEvent) => void;
  onDragOver: (index: number, event: ReactDragEvent<HTMLDivElement>) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [preview, setPreview] = useState<Preview>({ state: "loading" });
  const [near, setNear] = useState(false);

  useEffect(() => {
    const element = box.current;
    if (!element || !observer) return;
    (element as TileElement).onNear = () => setNear(true);
    observer.observe(element);
    return () => observer.unobserve(element);
  }, [observer]);

  useEffect(() => {
    if (!near) return;
    let live = true;
    api.renderThumbnail(index)
      .then((png) => live && setPreview({ state: "ready", src: `data:image/png;base64,${png}` }))
      .catch(() => live && setPreview({ state: "failed" }));
    return () => {
      live = false;
    };
  }, [near, index]);

  const look = selected ? "border-indigo-500 bg-indigo-50" : "border-transparent hover:bg-gray-100";
  return (
    <div ref={box} data-testid="organize-tile" data-index={index} data-selected={selected || undefined}
      draggable onClick={(event) => onPress(index, event)}
      onDragStart={(event) => onDragStart(index, event)} onDragOver={(event) => onDragOver(index, event)}
      className={`flex cursor-pointer flex-col items-center rounded border-2 p-2 ${look}`}
      style={{ opacity: dragging ? 0.4 : 1 }}>
      <div className="flex aspect-[8.5/11] w-full items-center justify-center border border-gray-300 bg-white">
        {preview.state === "ready" ? (
          <img src={preview.src} alt={`Page ${index + 1}`} draggable={false} className="max-h-full max-w-full object-contain" />
        ) : preview.state === "failed" ? (
          <span className="text-xs text-red-600">Failed</span>
        ) : (
          <span className="text-xs text-gray-400">Loading…</span>
        )}
      </div>
      <span className="mt-1 text-xs text-gray-700">{index + 1}</span>
    </div>
  );
}

type TileElement = HTMLDivElement & { onNear?: () => void };

/** One observer per grid: a tile within the margin of the view loads once and is no longer watched. */
function usePreviewObserver(grid: RefObject<HTMLDivElement>, rebuild: number) {
  const [observer, setObserver] = useState<IntersectionObserver | null>(null);
  useEffect(() => {
    const next = new IntersectionObserver((entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        next.unobserve(entry.target);
        (entry.target as TileElement).onNear?.();
      }
    }, { root: grid.current, rootMargin: `${PREVIEW_MARGIN_PX}px` });
    setObserver(next);
    return () => next.disconnect();
  }, [grid, rebuild]);
  return observer;
}

interface DragState {
  pages: number[];
  /** The drop position, 0 to the page count, while over the grid. */
  target: number | null;
}

export function OrganizePagesDialog(props: OrganizePagesDialogProps) {
  const { pageCount, renderKey, toast } = props;
  const grid = useRef<HTMLDivElement>(null);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [running, setRunning] = useState(false);
  const runningRef = useRef(false);
  const [rebuild, setRebuild] = useState(0);
  const observer = usePreviewObserver(grid, rebuild + renderKey);
  const live = useRef({ props, selection });
  live.current = { props, selection };

  useEffect(() => setSelection((current) => clampSelection(current, pageCount)), [pageCount]);

  /** Runs one action; a second one while it runs is ignored. */
  const run = useCallback(async (action: () => Promise<void>) => {
    if (runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    try {
      await action();
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, []);

  const refresh = useCallback(async (nextSelection: number[]) => {
    await live.current.props.onDocChanged();
    setSelection({ pages: nextSelection, anchor: null });
    setRebuild((key) => key + 1);
  }, []);

  const insertBlank = () => run(async () => {
    const position = gridInsertPosition(live.current.selection.pages, pageCount);
    try {
      const size = await api.getPageInfo(Math.max(0, position - 1)).catch(() => ({ width: 612, height: 792 }));
      await api.insertBlankPage(position, size.width, size.height);
      await refresh([position]);
      toast(`Blank page inserted at position ${position + 1}`, "success");
    } catch (error) {
      toast(`Failed to insert page: ${errorText(error)}`, "error");
    }
  });

  const insertFromPdf = () => run(async () => {
    const picked = await openDialog({ multiple: false, filters: PDF_ONLY }).catch(() => null);
    const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
    if (!path) return;
    const position = gridInsertPosition(live.current.selection.pages, pageCount);
    try {
      await api.insertPdfPages(path, position, []);
      const added = (await api.getDocInfo()).page_count - pageCount;
      await refresh(Array.from({ length: Math.max(0, added) }, (_, i) => position + i));
      toast(`Inserted ${added} page${plural(added)} at position ${position + 1}`, "success");
    } catch (error) {
      toast(`Failed to insert PDF: ${errorText(error)}`, "error");
    }
  });

  const extract = (remove: boolean) => run(async () => {
    const pages = live.current.selection.pages;
    if (!pages.length) return toast("Select pages to extract first", "info");
    if (remove && pages.length >= pageCount) return toast("Cannot remove all pages from the document", "error");
    const path = await saveDialog({ defaultPath: "extracted-pages.pdf", filters: PDF_ONLY }).catch(() => null);
    if (!path) return;
    if (await isOpenDocumentFile(path)) return toast(`Extract failed: ${OWN_FILE_REASON}`, "error");
    try {
      await api.extractPages(pages, path);
      if (remove) {
        const highestFirst = [...pages].sort((a, b) => b - a);
        await api.withUndoGroupOrNone(highestFirst.map((index) => () => api.removePage(index)));
        await refresh([]);
      }
      const n = pages.length;
      toast(`Extracted ${n} page${n > 1 ? "s" : ""}${remove ? " and removed from document" : ""}`, "success");
    } catch (error) {
      if (remove) await refresh([]).catch(() => {});
      toast(`Extract failed: ${errorText(error)}`, "error");
    }
  });

  const rotate = (angle: 90 | 270) => run(async () => {
    const pages = live.current.selection.pages;
    if (!pages.length) return toast("Select pages to rotate first", "info");
    try {
      await api.withUndoGroupOrNone(pages.map((index) => () => api.rotatePage(index, angle)));
      await refresh(pages);
      toast(`Rotated ${pages.length} page${plural(pages.length)}`, "success");
    } catch (error) {
      await refresh(pages).catch(() => {});
      toast(`Rotate failed: ${errorText(error)}`, "error");
    }
  });

  const deleteSelected = () => run(async () => {
    const pages = live.current.selection.pages;
    const n = pages.length;
    if (!n) return toast("Select pages to delete first", "info");
    if (n >= live.current.props.pageCount) return toast("Cannot delete all pages from the document", "error");
    if (!window.confirm(`Delete ${n} page${plural(n)}? This can be undone with Ctrl+Z.`)) return;
    try {
      const highestFirst = [...pages].sort((a, b) => b - a);
      await api.withUndoGroupOrNone(highestFirst.map((index) => () => api.removePage(index)));
      await refresh([]);
      toast(`Deleted ${n} page${plural(n)}`, "success");
    } catch (error) {
      await refresh([]).catch(() => {});
      toast(`Delete failed: ${errorText(error)}`, "error");
    }
  });

  const drop = (position: number | null) => {
    const pages = drag?.pages;
    setDrag(null);
    if (!pages || position === null) return;
    const order = reorderAfterDrop(pageCount, pages, position);
    if (isIdentity(order)) return;
    void run(async () => {
      try {
        await api.reorderPages(order);
        await refresh(newPlaces(order, pages));
        toast(`Moved ${pages.length} page${plural(pages.length)}`, "success");
      } catch (error) {
        toast(`Failed to move pages: ${errorText(error)}`, "error");
      }
    });
  };

  const keyActions = useRef({ deleteSelected, close: props.onClose });
  keyActions.current = { deleteSelected, close: props.onClose };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        keyActions.current.close();
      } else if (event.key === "Delete") {
        event.preventDefault();
        void keyActions.current.deleteSelected();
      } else if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "a") {
        event.preventDefault();
        if (!runningRef.current) setSelection(selectAll(live.current.props.pageCount));
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const press = (index: number, event: ReactMouseEvent) => {
    event.stopPropagation();
    const toggle = event.ctrlKey || event.metaKey;
    setSelection((current) => clickSelection(current, index, { toggle, range: event.shiftKey }));
  };
  const startDrag = (index: number, event: ReactDragEvent) => {
    if (runningRef.current) return event.preventDefault();
    const current = live.current.selection;
    if (!current.pages.includes(index)) setSelection({ pages: [index], anchor: index });
    event.dataTransfer.effectAllowed = "move";
    event.dataTransfer.setData("text/plain", String(index));
    setDrag({ pages: draggedPages(current, index), target: null });
  };
  const overTile = (index: number, event: ReactDragEvent<HTMLDivElement>) => {
    if (!drag) return;
    event.preventDefault();
    event.stopPropagation();
    event.dataTransfer.dropEffect = "move";
    const box = event.currentTarget.getBoundingClientRect();
    const target = dropPosition(index, event.clientX, box.left, box.width);
    if (target !== drag.target) setDrag({ ...drag, target });
  };

  const selected = new Set(selection.pages);
  const dragged = new Set(drag?.pages ?? []);
  const toolButton = "flex items-center gap-1 rounded px-2 py-1 text-sm hover:bg-gray-100 disabled:cursor-not-allowed disabled:opacity-40";
  const needsSelection = running || !selection.pages.length;
  const marker = (position: number) => drag && drag.target === position
    ? <div data-testid="drop-marker" className="pointer-events-none absolute inset-y-0 -left-1.5 w-1 rounded bg-indigo-500" />
    : null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40">
      <div role="dialog" aria-modal="true" aria-label="Organize Pages"
        className="flex h-[85vh] w-[90vw] max-w-[1100px] flex-col rounded-lg bg-white shadow-2xl">
        <div className="flex items-center justify-between rounded-t-lg bg-indigo-600 px-4 py-2 text-white">
          <h2 className="font-semibold">Organize Pages</h2>
          <button type="button" aria-label="Close" onClick={props.onClose} className="px-2 text-xl leading-none">×</button>
        </div>
        <div className="flex items-center gap-1 border-b border-gray-200 px-3 py-2">
          <button type="button" className={toolButton} disabled={running} onClick={() => void insertBlank()}>
            <Icon name="file-plus" size={16} />Insert Blank</button>
          <button type="button" className={toolButton} disabled={running} onClick={() => void insertFromPdf()}>
            <Icon name="folder" size={16} />Insert from PDF</button>
          <span className="mx-1 h-5 border-l border-gray-300" />
          <button type="button" className={toolButton} disabled={needsSelection} onClick={() => void extract(false)}>
            <Icon name="download" size={16} />Extract</button>
          <button type="button" className={toolButton} disabled={needsSelection} onClick={() => void extract(true)}>
            <Icon name="scissors" size={16} />Extract + Remove</button>
          <span className="mx-1 h-5 border-l border-gray-300" />
          <button type="button" className={toolButton} disabled={needsSelection} onClick={() => void rotate(90)}>
            <Icon name="rotate-cw" size={16} />Rotate Right</button>
          <button type="button" className={toolButton} disabled={needsSelection} onClick={() => void rotate(270)}>
            <Icon name="rotate-cw" size={16} className="-scale-x-100" />Rotate Left</button>
          <span className="mx-1 h-5 border-l border-gray-300" />
          <button type="button" className={`${toolButton} text-red-600`} disabled={needsSelection}
            onClick={() => void deleteSelected()}><Icon name="trash-2" size={16} />Delete</button>
          <span className="flex-1" />
          <span data-testid="organize-count" className="text-sm text-gray-600">
            {pageCount} pages{selection.pages.length ? ` • ${selection.pages.length} selected` : ""}
          </span>
        </div>
        <div ref={grid} data-testid="organize-grid" onClick={() => setSelection(EMPTY_SELECTION)}
          onDragOver={(event) => {
            if (!drag) return;
            event.preventDefault();
            if (event.target === event.currentTarget && drag.target !== pageCount) setDrag({ ...drag, target: pageCount });
          }}
          onDrop={(event) => {
            event.preventDefault();
            drop(drag?.target ?? null);
          }}
          onDragEnd={() => setDrag(null)}
          className="grid flex-1 content-start gap-3 overflow-y-auto p-4"
          style={{ gridTemplateColumns: "repeat(auto-fill, minmax(150px, 1fr))" }}>
          {Array.from({ length: pageCount }, (_, index) => (
            <div key={`${index}-${renderKey}-${rebuild}`} className="relative">
              {marker(index)}
              <Tile index={index} selected={selected.has(index)} dragging={dragged.has(index)} observer={observer}
                onPress={press} onDragStart={startDrag} onDragOver={overTile} />
              {index === pageCount - 1 && drag && drag.target === pageCount && (
                <div data-testid="drop-marker" className="pointer-events-none absolute inset-y-0 -right-1.5 w-1 rounded bg-indigo-500" />
              )}
            </div>
          ))}
        </div>
        <div className="flex items-center justify-between border-t border-gray-200 px-4 py-2 text-xs text-gray-500">
          <span>Drag pages to rearrange • Click to select • Ctrl+Click multi-select • Shift+Click range</span>
          <button type="button" onClick={props.onClose}
            className="rounded bg-indigo-600 px-4 py-1.5 text-sm text-white hover:bg-indigo-700">Done</button>
        </div>
      </div>
    </div>
  );
}

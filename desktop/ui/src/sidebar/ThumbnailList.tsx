// The page thumbnails of the sidebar, drawn lazily: the list is as tall as
// every row together, but only the rows near the view exist, each asking for
// its thumbnail once per render key once it has stayed a moment. Dragging a
// row onto another moves the page.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { DragEvent } from "react";
import { renderThumbnail } from "../api/commands";
import { freshImageTag, loadImage, releaseImage, thumbnailUrl } from "../api/shell";
import { HeldImage } from "../common/HeldImage";

export const ROW_HEIGHT = 260;
/** Rows kept beyond each edge of the view. */
export const ROW_OVERSCAN = 3;
const FIRST_ROWS = 20;
/**
 * How long a row must stay before it asks for its thumbnail: rows that a fast
 * scroll or held PageDown only passes through ask nothing, so the backend's
 * queue holds only rows that are still there.
 */
export const THUMBNAIL_SETTLE_MS = 150;
/** Farther than this many rows, the list jumps to the current page instead of scrolling smoothly. */
export const SMOOTH_SCROLL_MAX_ROWS = 6;

export interface ThumbnailListProps {
  pageCount: number;
  currentPage: number;
  renderKey: number;
  onPageSelect: (index: number) => void;
  onMovePage: (from: number, to: number) => void;
}

export interface RowRange {
  first: number;
  last: number;
}

/** The rows that exist for a scroll position: the visible ones and three on each side. */
export function rowRange(scrollTop: number, viewHeight: number, pageCount: number): RowRange {
  return {
    first: Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - ROW_OVERSCAN),
    last: Math.min(pageCount - 1, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) + ROW_OVERSCAN),
  };
}

type Thumb = { state: "loading" } | { state: "ready"; held: HTMLImageElement } | { state: "failed" };

/** By address where the backend serves images so, else as render_thumbnail's base64 PNG. */
async function loadThumbnail(index: number, tag: string): Promise<Thumb> {
  const url = thumbnailUrl(index, tag);
  if (url) {
    try {
      return { state: "ready", held: await loadImage(url) };
    } catch {
      // render_thumbnail tells whether the page renders at all
    }
  }
  return { state: "ready", held: await loadImage(`data:image/png;base64,${await renderThumbnail(index)}`) };
}

function Row({ index, current, dragSource, dropTarget, onSelect, drag }: {
  index: number;
  current: boolean;
  dragSource: boolean;
  dropTarget: boolean;
  onSelect: (index: number) => void;
  drag: {
    start: (index: number, event: DragEvent) => void;
    over: (index: number, event: DragEvent) => void;
    leave: (index: number) => void;
    drop: (index: number, event: DragEvent) => void;
    end: () => void;
  };
}) {
  const [thumb, setThumb] = useState<Thumb>({ state: "loading" });
  // A row exists for one render key (its React key): one address per row.
  const [tag] = useState(freshImageTag);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      loadThumbnail(index, tag)
        .then((ready) => live && setThumb(ready))
        .catch(() => live && setThumb({ state: "failed" }));
    }, THUMBNAIL_SETTLE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [index, tag]);
  useEffect(() => () => releaseImage(thumb.state === "ready" ? thumb.held : null), [thumb]);

  const look = current ? "border-[#a4d6f5] bg-[#d6effd]" : "border-transparent hover:bg-gray-200";
  return (
    <div data-testid="thumbnail-row" data-index={index} draggable
      onDragStart={(event) => drag.start(index, event)} onDragOver={(event) => drag.over(index, event)}
      onDragLeave={() => drag.leave(index)} onDrop={(event) => drag.drop(index, event)} onDragEnd={drag.end}
      className="absolute inset-x-0 px-2 py-1" style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT, opacity: dragSource ? 0.4 : 1 }}>
      {dropTarget && <div className="absolute inset-x-2 top-0 h-[3px] rounded bg-blue-500" />}
      <button type="button" aria-current={current || undefined} onClick={() => onSelect(index)}
        className={`flex h-full w-full flex-col items-center justify-center rounded border p-1 ${look}`}>
        <div className="flex aspect-[8.5/11] w-full items-center justify-center border border-gray-300 bg-white">
          {thumb.state === "ready" ? (
            <HeldImage image={thumb.held} alt={`Page ${index + 1}`} className="max-h-full max-w-full object-contain" />
          ) : thumb.state === "failed" ? (
            <span className="text-xs text-red-600">Failed</span>
          ) : (
            <span className="text-xs text-gray-400">Loading</span>
          )}
        </div>
        <span className="mt-1 text-xs text-gray-700">{index + 1}</span>
      </button>
    </div>
  );
}

export function ThumbnailList({ pageCount, currentPage, renderKey, onPageSelect, onMovePage }: ThumbnailListProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState<RowRange>({ first: 0, last: Math.min(FIRST_ROWS, pageCount - 1) });
  const [source, setSource] = useState<number | null>(null);
  const [target, setTarget] = useState<number | null>(null);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      const next = rowRange(element.scrollTop, element.clientHeight, pageCount);
      setRange((old) => (old.first === next.first && old.last === next.last ? old : next));
    };
    measure();
    element.addEventListener("scroll", measure, { passive: true });
    return () => element.removeEventListener("scroll", measure);
  }, [pageCount]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const top = currentPage * ROW_HEIGHT;
    const visible = top >= element.scrollTop && top + ROW_HEIGHT <= element.scrollTop + element.clientHeight;
    if (visible) return;
    // A far jump (End, a held PageDown) goes at once: animated, it would pass
    // through and build every row on the way.
    const target = top - element.clientHeight / 2 + ROW_HEIGHT / 2;
    const far = Math.abs(target - element.scrollTop) > SMOOTH_SCROLL_MAX_ROWS * ROW_HEIGHT;
    element.scrollTo({ top: target, behavior: far ? "auto" : "smooth" });
  }, [currentPage]);

  const clear = () => {
    setSource(null);
    setTarget(null);
  };
  const drag = {
    start: (index: number, event: DragEvent) => {
      setSource(index);
      event.dataTransfer.effectAllowed = "move";
      event.dataTransfer.setData("text/plain", String(index));
    },
    over: (index: number, event: DragEvent) => {
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      setTarget(index);
    },
    leave: (index: number) => setTarget((old) => (old === index ? null : old)),
    drop: (index: number, event: DragEvent) => {
      event.preventDefault();
      if (source !== null && source !== index) onMovePage(source, index);
      clear();
    },
    end: clear,
  };

  const rows = [];
  for (let index = range.first; index <= range.last; index++) {
    rows.push(
      <Row key={`${index}-${renderKey}`} index={index} current={index === currentPage} dragSource={index === source}
        dropTarget={target === index && target !== source} onSelect={onPageSelect} drag={drag} />,
    );
  }
  return (
    <div ref={scroller} data-testid="thumbnail-list" className="h-full overflow-y-auto">
      <div className="relative" style={{ height: pageCount * ROW_HEIGHT }}>{rows}</div>
    </div>
  );
}

// The select tool's run boxes: a click selects a run, a drag of 3 pixels or
// more moves its text by the pointer's path mapped to the page, a right-click
// copies it.
import { useEffect, useRef, useState } from "react";
import { moveTextOverlay } from "../../api/commands";
import { errorText } from "../../api/helpers";
import type { TextSpanInfo } from "../../api/types";
import { copySpan } from "../../app/textActions";
import type { ShowToast } from "../../app/toasts";
import type { PageLayerContext } from "../layers";
import { pdfToScreen } from "../mapping";
import type { Point } from "../mapping";
import { dragOffset, DRAG_PX, isClick } from "../tools/placement";

/** The first n characters in double quotes, "..." before the closing one when cut. */
export const quoted = (text: string, n: number) => `"${text.slice(0, n)}${text.length > n ? "..." : ""}"`;

/** The end of a run drag: a short one selects, a longer one moves the text the way the pointer went. */
export async function finishRunDrag(span: TextSpanInfo, start: Point, end: Point,
  ctx: Pick<PageLayerContext, "info" | "s" | "pageIndex" | "redraw">, toast: ShowToast,
  select: (span: TextSpanInfo) => void): Promise<void> {
  if (isClick(start, end, DRAG_PX)) return select(span);
  const delta = dragOffset(start, end, ctx.info, ctx.s);
  try {
    await moveTextOverlay(ctx.pageIndex, span.x, span.y, span.width, span.height, span.x + delta.x, span.y + delta.y,
      span.text, span.font_size, span.font_name, span.color ?? null, span.raw_x, span.raw_y);
    toast("Text moved", "success");
    ctx.redraw();
  } catch (error) {
    toast(`Failed to move text: ${errorText(error)}`, "error");
  }
}

export function RunSelection({ ctx, spans, selected, onSelect, toast }: {
  ctx: PageLayerContext;
  spans: TextSpanInfo[];
  selected: TextSpanInfo | null;
  onSelect: (span: TextSpanInfo) => void;
  toast: ShowToast;
}) {
  const [drag, setDrag] = useState<{ span: TextSpanInfo; start: Point; offset: Point } | null>(null);
  const live = useRef({ ctx, toast, onSelect, drag });
  live.current = { ctx, toast, onSelect, drag };
  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const onMove = (e: MouseEvent) => setDrag((d) => d && { ...d, offset: { x: e.clientX - d.start.x, y: e.clientY - d.start.y } });
    const onUp = (e: MouseEvent) => {
      const { drag: d, ctx: c, toast: t, onSelect: select } = live.current;
      setDrag(null);
      if (d) void finishRunDrag(d.span, d.start, { x: e.clientX, y: e.clientY }, c, t, select);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [dragging]);

  return (
    <>
      {spans.map((span) => {
        const box = pdfToScreen(span.x, span.y, span.width, span.height, ctx.info, ctx.s);
        const isSelected = selected?.index === span.index;
        const isDragged = drag?.span.index === span.index;
        const look = isDragged
          ? "border-solid border-green-600 bg-green-500/10 cursor-grabbing"
          : isSelected
            ? "border-solid border-blue-500 bg-blue-500/15 shadow-sm cursor-grab"
            : "border-dashed border-transparent hover:border-green-500/70 hover:bg-green-500/5 cursor-grab";
        return (
          <div key={span.index} data-run={span.index} data-selected={isSelected || undefined}
            className={`absolute border-[1.5px] ${look}`}
            title={isSelected ? "Selected — Ctrl+C to copy, change font in ribbon"
              : `Click to select, right-click to copy, drag to move: ${quoted(span.text, 50)}`}
            style={{
              left: box.left, top: box.top, width: Math.max(4, box.width), height: Math.max(8, box.height),
              transform: isDragged ? `translate(${drag.offset.x}px, ${drag.offset.y}px)` : undefined,
              zIndex: isDragged ? 40 : isSelected ? 30 : undefined,
            }}
            onMouseDown={(e) => {
              if (e.button !== 0) return;
              e.preventDefault();
              e.stopPropagation();
              setDrag({ span, start: { x: e.clientX, y: e.clientY }, offset: { x: 0, y: 0 } });
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              void copySpan(span, toast);
            }} />
        );
      })}
    </>
  );
}

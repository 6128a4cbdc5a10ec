// The page's annotations as overlays: stamps that drag, notes and commented
// markup that open the comment popup, frames of links, and the context menu
// that deletes. Contents and authors are shown as text only.
import { useEffect, useRef, useState } from "react";
import type { CSSProperties, MouseEvent as ReactMouseEvent } from "react";
import { deleteAnnotation, moveAnnotation } from "../../api/commands";
import { errorText } from "../../api/helpers";
import type { AnnotationInfo, FocusedComment } from "../../api/types";
import type { ShowToast } from "../../app/toasts";
import type { PageLayerContext } from "../layers";
import { pdfToScreen } from "../mapping";
import type { Point, ScreenBox } from "../mapping";
import { dragOffset, DRAG_PX, isClick } from "../tools/placement";
import { CommentPopup } from "./CommentPopup";
import type { PopupState } from "./CommentPopup";
import { hasObjectId } from "./useAnnotations";

export interface AnnotationOverlayProps {
  ctx: PageLayerContext;
  annotations: AnnotationInfo[];
  onDeleted: (annotation: AnnotationInfo) => void;
  toast: ShowToast;
  focusedComment: FocusedComment | null;
  onClearFocusedComment: () => void;
}

interface StampDrag {
  annotation: AnnotationInfo;
  start: Point;
  offset: Point;
}

const hasComment = (a: AnnotationInfo) => (a.contents ?? "").trim() !== "";
const tip = (a: AnnotationInfo) => (a.author ? `${a.author}: ${a.contents}` : a.contents ?? "");

function screenBox(a: AnnotationInfo, ctx: PageLayerContext): ScreenBox {
  return pdfToScreen(a.x1, a.y1, a.x2 - a.x1, a.y2 - a.y1, ctx.info, ctx.s);
}

const place = (b: ScreenBox): CSSProperties => ({ left: b.left, top: b.top, width: b.width, height: b.height });

function NoteIcon({ size }: { size: number }) {
  return (
    <svg width={size * 0.55} height={size * 0.55} viewBox="0 0 24 24" fill="none" stroke="#78350f" strokeWidth="2">
      <path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z" />
    </svg>
  );
}

export function AnnotationOverlays(props: AnnotationOverlayProps) {
  const { ctx, annotations, toast } = props;
  const [popup, setPopup] = useState<PopupState | null>(null);
  const [menu, setMenu] = useState<{ annotation: AnnotationInfo; at: Point } | null>(null);
  const [drag, setDrag] = useState<StampDrag | null>(null);
  const live = useRef({ ctx, toast, drag });
  live.current = { ctx, toast, drag };

  useEffect(() => {
    const focus = props.focusedComment;
    if (focus && focus.page === ctx.pageIndex) setPopup({ ...focus });
    else setPopup(null);
  }, [props.focusedComment, ctx.pageIndex]);

  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const onMove = (event: MouseEvent) => setDrag((d) => d && ({ ...d, offset: { x: event.clientX - d.start.x, y: event.clientY - d.start.y } }));
    const onUp = (event: MouseEvent) => {
      const d = live.current.drag;
      setDrag(null);
      if (d) void finishStampDrag(d, { x: event.clientX, y: event.clientY }, live.current.ctx, live.current.toast);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
    return () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
  }, [dragging]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [menu]);

  const openMenu = (a: AnnotationInfo) => (event: ReactMouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    if (hasObjectId(a)) setMenu({ annotation: a, at: { x: event.clientX, y: event.clientY } });
  };
  const openPopup = (a: AnnotationInfo) => (event: ReactMouseEvent) => {
    event.stopPropagation();
    setPopup({ ...a });
  };
  const stop = (event: ReactMouseEvent) => event.stopPropagation();

  const remove = async (a: AnnotationInfo) => {
    setMenu(null);
    if (!hasObjectId(a)) return;
    try {
      await deleteAnnotation(ctx.pageIndex, a.obj_id, a.obj_gen);
      toast("Annotation deleted", "success");
      props.onDeleted(a);
      ctx.redraw();
    } catch (error) {
      toast(errorText(error), "error");
    }
  };

  const overlay = (a: AnnotationInfo, i: number) => {
    const box = screenBox(a, ctx);
    switch (a.annot_type) {
      case "Stamp": {
        const dragged = drag?.annotation === a;
        const shift = dragged ? { transform: `translate(${drag.offset.x}px, ${drag.offset.y}px)` } : {};
        return (
          <div key={i} data-annot="Stamp" className="absolute" title={a.contents ?? undefined}
            style={{ ...place(box), ...shift, cursor: dragged ? "grabbing" : "grab", zIndex: dragged ? 50 : 10 }}
            onMouseDown={(event) => {
              if (event.button !== 0) return;
              event.preventDefault();
              event.stopPropagation();
              setDrag({ annotation: a, start: { x: event.clientX, y: event.clientY }, offset: { x: 0, y: 0 } });
            }}
            onContextMenu={openMenu(a)} />
        );
      }
      case "Link":
        return (
          <div key={i} data-annot="Link" title={a.contents || "Hyperlink"}
            className="pointer-events-none absolute rounded border-2 border-dashed border-blue-500/60 bg-blue-500/5"
            style={{ ...place(box), zIndex: 10 }} />
        );
      case "Highlight":
      case "Underline":
      case "StrikeOut":
        return markupOverlay(a, i, box, openPopup(a), stop);
      case "Text": {
        const side = Math.max(18, 22 * ctx.s);
        return (
          <button key={i} type="button" data-annot="Text" title={a.contents || a.name || "Sticky note"}
            className="absolute flex items-center justify-center rounded-sm border border-amber-600 bg-amber-400 p-0"
            style={{ left: box.left, top: box.top + box.height - side, width: side, height: side, zIndex: 12 }}
            onMouseDown={stop} onContextMenu={openMenu(a)}
            onClick={(event) => {
              event.stopPropagation();
              if (hasComment(a)) setPopup({ ...a });
              else toast("This sticky note has no text", "info");
            }}>
            <NoteIcon size={side} />
          </button>
        );
      }
      case "FreeText": {
        const size = Math.min(14, Math.max(9, box.height * 0.55));
        return (
          <div key={i} data-annot="FreeText" title={a.contents || "Typewriter text"}
            className="absolute overflow-hidden whitespace-pre-wrap break-words border border-amber-500 bg-amber-50 text-amber-900"
            style={{ ...place(box), minWidth: 24, minHeight: 14, fontSize: size, zIndex: 9 }}
            onMouseDown={stop} onContextMenu={openMenu(a)}
            onClick={(event) => {
              event.stopPropagation();
              if (hasComment(a)) setPopup({ ...a });
            }}>
            {a.contents}
          </div>
        );
      }
      default:
        return null;
    }
  };

  return (
    <>
      {annotations.map(overlay)}
      {popup && (
        <CommentPopup popup={popup} ctx={ctx} onClose={() => {
          setPopup(null);
          props.onClearFocusedComment();
        }} />
      )}
      {menu && (
        <div role="menu" className="fixed min-w-[160px] rounded border border-gray-200 bg-white py-1 text-sm shadow-lg"
          style={{ left: menu.at.x, top: menu.at.y, zIndex: 100 }} onMouseDown={stop} onMouseLeave={() => setMenu(null)}>
          <button type="button" role="menuitem" className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-gray-100"
            onClick={() => void remove(menu.annotation)}>
            <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2">
              <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6" />
            </svg>
            Delete Annotation
          </button>
        </div>
      )}
    </>
  );
}

function markupOverlay(a: AnnotationInfo, i: number, box: ScreenBox, onOpen: (e: ReactMouseEvent) => void,
  stop: (e: ReactMouseEvent) => void) {
  const commented = hasComment(a);
  const interactive = commented
    ? { title: tip(a), onClick: onOpen, onMouseDown: stop, style: { cursor: "pointer" } }
    : { style: { pointerEvents: "none" as const } };
  const base: CSSProperties = { ...interactive.style, zIndex: 8 };
  if (a.annot_type === "Highlight") {
    return (
      <div key={i} data-annot="Highlight" {...interactive} className="absolute"
        style={{ ...place(box), ...base, background: "rgba(255, 235, 59, 0.35)" }}>
        {commented && <span title="Has comment" className="absolute -right-1 -top-1 h-2 w-2 rounded-full bg-amber-500" />}
      </div>
    );
  }
  if (a.annot_type === "Underline") {
    const height = Math.max(8, box.height + 2);
    return (
      <div key={i} data-annot="Underline" {...interactive} className="absolute"
        style={{ left: box.left, top: box.top - 2, width: box.width, height, ...base, borderBottom: "2px solid rgba(59, 130, 246, 0.7)" }} />
    );
  }
  return (
    <div key={i} data-annot="StrikeOut" {...interactive} className="absolute" style={{ ...place(box), ...base }}>
      <div className="absolute left-0 right-0 top-1/2 h-0.5 -translate-y-1/2" style={{ background: "rgba(239, 68, 68, 0.7)" }} />
    </div>
  );
}

/** The end of a stamp drag: both pointer points mapped to the page, the stamp moved by their difference. */
export async function finishStampDrag(d: { annotation: AnnotationInfo; start: Point }, end: Point,
  ctx: Pick<PageLayerContext, "info" | "s" | "pageIndex" | "redraw">, toast: ShowToast) {
  const a = d.annotation;
  if (isClick(d.start, end, DRAG_PX) || !hasObjectId(a)) return;
  const delta = dragOffset(d.start, end, ctx.info, ctx.s);
  try {
    await moveAnnotation(ctx.pageIndex, a.obj_id, a.obj_gen, a.x1 + delta.x, a.y1 + delta.y, a.x2 + delta.x, a.y2 + delta.y);
    toast("Stamp moved", "success");
    ctx.redraw();
  } catch (error) {
    toast(`Failed to move stamp: ${errorText(error)}`, "error");
  }
}

// The popup that shows one annotation's comment, beside its box.
import type { AnnotationInfo } from "../../api/types";
import type { PageLayerContext } from "../layers";
import { pdfToScreen } from "../mapping";

export type PopupState = Pick<AnnotationInfo, "x1" | "y1" | "x2" | "y2" | "contents" | "author" | "annot_type">;

export function CommentPopup({ popup, ctx, onClose }: { popup: PopupState; ctx: PageLayerContext; onClose: () => void }) {
  const box = pdfToScreen(popup.x1, popup.y1, popup.x2 - popup.x1, popup.y2 - popup.y1, ctx.info, ctx.s);
  const pageWidth = (ctx.info?.visual_width || ctx.info?.width || 0) * ctx.s;
  const left = Math.min(box.left + 20, Math.max(0, pageWidth - 260));
  const top = Math.max(8, box.top - 8);
  const title = popup.author || (popup.annot_type === "Text" ? "Sticky note" : popup.annot_type);
  const stop = (event: { stopPropagation(): void }) => event.stopPropagation();
  return (
    <div data-testid="comment-popup" className="absolute w-[240px] max-w-[80%] rounded border border-amber-300 bg-amber-50 text-sm shadow-lg"
      style={{ left, top, zIndex: 40 }} onMouseDown={stop} onMouseUp={stop} onClick={stop}>
      <div className="flex items-center justify-between border-b border-amber-200 px-2 py-1 font-semibold text-amber-900">
        <span className="truncate">{title}</span>
        <button type="button" title="Close" onClick={onClose} className="px-1 text-amber-900 hover:text-black">×</button>
      </div>
      <div data-testid="comment-text" className="max-h-48 overflow-auto whitespace-pre-wrap break-words px-2 py-1 text-gray-800">
        {popup.contents}
      </div>
    </div>
  );
}

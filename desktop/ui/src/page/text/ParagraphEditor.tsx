// The paragraph editor: a text area over a block in a font imitating the
// page's, the caret put under the double-click, Ctrl/Cmd+Enter or leaving it
// applies, Escape cancels.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { TextBlockInfo } from "../../api/types";
import type { ScreenBox } from "../mapping";
import type { Point } from "../mapping";
import { blockFont, canvasMeasure, caretOffset, cssFont } from "./fontImitation";

export function ParagraphEditor({ block, box, click, s, onApply, onCancel }: {
  block: TextBlockInfo;
  box: ScreenBox;
  /** The double-click, relative to the block box's top-left corner. */
  click: Point;
  s: number;
  onApply: (text: string) => Promise<boolean>;
  onCancel: () => void;
}) {
  const [text, setText] = useState(block.text);
  const area = useRef<HTMLTextAreaElement>(null);
  const closing = useRef(false);
  const font = useMemo(() => blockFont(block, block.text.split("\n"), s, canvasMeasure), [block, s]);
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    element.focus();
    const at = caretOffset(block.text, click.x, click.y, font, canvasMeasure);
    element.setSelectionRange(at, at);
  }, [block, click, font]);
  const apply = async () => {
    if (closing.current) return;
    closing.current = true;
    const applied = await onApply(area.current?.value ?? text);
    if (!applied) closing.current = false;
  };
  const lines = text.split("\n").length;
  const [r, g, b] = block.color.map((c) => Math.round(c * 255));
  return (
    <textarea ref={area} data-testid="paragraph-editor" value={text} spellCheck={false}
      title="Enter = newline · Ctrl/Cmd+Enter = apply · Esc = cancel"
      className="absolute m-0 resize-none overflow-hidden border-0 bg-white/[0.92] p-0 outline-none backdrop-blur-[1px]"
      style={{
        left: box.left, top: box.top, width: Math.max(box.width, 80) / font.scale + 8,
        height: Math.max(box.height, lines * font.size * font.lineHeight + 4), font: cssFont(font),
        lineHeight: font.lineHeight, color: `rgb(${r}, ${g}, ${b})`, transform: `scaleX(${font.scale})`,
        transformOrigin: "top left", caretColor: "#1d4ed8", boxShadow: "0 0 0 1px rgba(59,130,246,0.35)", zIndex: 30,
      }}
      onMouseDown={(e) => e.stopPropagation()}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => void apply()}
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          void apply();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          closing.current = true;
          onCancel();
        }
      }} />
  );
}

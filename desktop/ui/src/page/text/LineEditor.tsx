// The line editor: an editable box over one line with the simpler font rule;
// Enter or leaving it stages the edit, Escape closes it unstaged.
import { useLayoutEffect, useRef } from "react";
import type { TextLineInfo } from "../../api/types";
import type { Point, ScreenBox } from "../mapping";
import { cssFont, simpleFont } from "./fontImitation";

/** Puts the caret at the window point when it lies in the element, else at its end. */
function placeCaret(element: HTMLElement, at: Point) {
  const selection = window.getSelection();
  if (!selection) return;
  const range = document.caretRangeFromPoint?.(at.x, at.y);
  if (range && element.contains(range.startContainer)) {
    selection.removeAllRanges();
    selection.addRange(range);
    return;
  }
  selection.selectAllChildren(element);
  selection.collapseToEnd();
}

export function LineEditor({ line, box, text, at, s, onStage, onCancel }: {
  line: TextLineInfo;
  box: ScreenBox;
  text: string;
  /** The double-click in window coordinates. */
  at: Point;
  s: number;
  onStage: (text: string) => void;
  onCancel: () => void;
}) {
  const editor = useRef<HTMLDivElement>(null);
  const closed = useRef(false);
  const font = simpleFont(line.base_font || line.font_name, line.font_size, s);
  useLayoutEffect(() => {
    const element = editor.current;
    if (!element) return;
    element.textContent = text;
    element.focus();
    placeCaret(element, at);
  }, []); // the box opens once with its text; later renders must not reset what is typed
  const stage = () => {
    if (closed.current) return;
    closed.current = true;
    onStage(editor.current?.textContent ?? text);
  };
  const [r, g, b] = line.color.map((c) => Math.round(c * 255));
  return (
    <div ref={editor} data-testid="line-editor" contentEditable suppressContentEditableWarning spellCheck={false}
      className="absolute whitespace-pre-wrap bg-white/[0.92] p-0 outline-none backdrop-blur-[1px]"
      style={{
        left: box.left, top: box.top, minWidth: Math.max(box.width, 40), minHeight: Math.max(box.height, 1.1 * font.size),
        font: cssFont(font), lineHeight: font.lineHeight, color: `rgb(${r}, ${g}, ${b})`, caretColor: "#1d4ed8",
        boxShadow: "0 0 0 1px rgba(59,130,246,0.35)", zIndex: 30,
      }}
      onMouseDown={(e) => e.stopPropagation()}
      onBlur={stage}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          stage();
        } else if (e.key === "Escape") {
          closed.current = true;
          onCancel();
        }
      }} />
  );
}

// The box new text is typed into: at the press point in the ribbon's font;
// Ctrl/Cmd+Enter or leaving it places the text, Escape discards it.
import { useEffect, useRef } from "react";
import type { Point } from "../mapping";

export interface OpenBox {
  screen: Point;
  pdf: Point;
  text: string;
  fontSize: number;
  fontName: string;
  underline: boolean;
}

export function boxFont(box: Pick<OpenBox, "fontName" | "fontSize" | "underline">, s: number) {
  const name = box.fontName;
  return {
    fontSize: box.fontSize * s * 0.72,
    lineHeight: 1.3,
    fontFamily: name.includes("Courier") ? "monospace" : name.includes("Times") ? "serif" : "sans-serif",
    fontWeight: name.includes("Bold") ? 700 : 400,
    fontStyle: name.includes("Italic") || name.includes("Oblique") ? "italic" : "normal",
    textDecoration: box.underline ? "underline" : "none",
  } as const;
}

export function TypeTextBox({ box, s, pageWidth, onChange, onLeave, onDiscard }: {
  box: OpenBox;
  s: number;
  pageWidth: number | null;
  onChange: (text: string) => void;
  onLeave: () => void;
  onDiscard: () => void;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => area.current?.focus(), 10);
    return () => clearTimeout(timer);
  }, []);
  const font = boxFont(box, s);
  return (
    <textarea ref={area} data-testid="type-text-box" value={box.text}
      className="absolute resize-none overflow-hidden border-0 bg-transparent p-0 text-black outline-none"
      style={{
        left: box.screen.x, top: box.screen.y, ...font, caretColor: "#2563eb", zIndex: 30,
        minHeight: Math.max(font.fontSize * 1.3 + 4, 20),
        height: Math.max(font.fontSize * 1.3 + 4, 20, box.text.split("\n").length * font.fontSize * 1.3 + 4),
        width: pageWidth === null ? 300 : Math.max(pageWidth * s - box.screen.x, 100),
      }}
      onMouseDown={(e) => e.stopPropagation()}
      onChange={(e) => onChange(e.target.value)}
      onBlur={onLeave}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          onDiscard();
        } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }} />
  );
}

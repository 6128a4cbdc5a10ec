// An image element loaded (and decoded) before it is shown, put into the page
// as it is: an <img> of the same address would load it a second time, as the
// browser does not serve the app's own addresses from memory.
import { useLayoutEffect, useRef } from "react";
import type { CSSProperties } from "react";

export interface HeldImageProps {
  image: HTMLImageElement;
  alt: string;
  className: string;
  style?: CSSProperties;
  /** data-* attributes, by name without the prefix. */
  data?: Record<string, string>;
}

function cssName(name: string): string {
  return name.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
}

export function HeldImage({ image, alt, className, style, data }: HeldImageProps) {
  const holder = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const element = holder.current;
    if (!element) return;
    element.replaceChildren(image);
    return () => image.remove();
  }, [image]);
  useLayoutEffect(() => {
    image.alt = alt;
    image.className = className;
    image.draggable = false;
    image.removeAttribute("style");
    // As React writes a style: plain numbers are pixels.
    for (const [name, value] of Object.entries(style ?? {})) {
      if (value !== undefined) image.style.setProperty(cssName(name), typeof value === "number" ? `${value}px` : String(value));
    }
    for (const [name, value] of Object.entries(data ?? {})) image.dataset[name] = value;
  });
  return <span ref={holder} className="contents" />;
}

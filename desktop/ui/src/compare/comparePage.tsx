// What the comparison views share: the page box's size at a zoom, and wheel
// paging over a scrolling area.
import { useEffect } from "react";
import type { RefObject } from "react";
import type { PageInfo } from "../api/types";
import { pageScale } from "../page/mapping";

/** The displayed page size times zoom / 100 x 150 / 72; 800 x 1000 before any page information. */
export function pageBox(info: PageInfo | null, zoom: number): { width: number; height: number } {
  if (!info) return { width: 800, height: 1000 };
  const s = pageScale(zoom);
  return { width: (info.visual_width || info.width) * s, height: (info.visual_height || info.height) * s };
}

export const compareDpi = (zoom: number) => (zoom / 100) * 150;

/** A wheel turn pages at once: up to the previous page, down to the next, within 0 .. count − 1. */
export function useWheelPaging(area: RefObject<HTMLElement>, live: RefObject<{
  page: number; count: number; onPageChange: (index: number) => void; withCtrl: boolean;
}>) {
  useEffect(() => {
    const element = area.current;
    if (!element) return;
    const onWheel = (event: WheelEvent) => {
      const state = live.current;
      if (!state || ((event.ctrlKey || event.metaKey) && !state.withCtrl)) return;
      event.preventDefault();
      if (event.deltaY < 0 && state.page > 0) state.onPageChange(state.page - 1);
      else if (event.deltaY > 0 && state.page + 1 < state.count) state.onPageChange(state.page + 1);
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, [area, live]);
}

export function Spinner() {
  return <div className="h-6 w-6 rounded-full border-2 border-gray-300 border-t-accent" style={{ animation: "spin 1s linear infinite" }} />;
}

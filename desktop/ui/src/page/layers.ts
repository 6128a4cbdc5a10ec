// The seam between the page view and the layers drawn over its image (tools,
// overlays, text): each layer gets the page's geometry and a way to have the
// page, its annotations and its text fetched again after an edit.
import type { PageInfo } from "../api/types";

export interface PageLayerContext {
  info: PageInfo | null;
  /** Screen pixels per PDF point. */
  s: number;
  pageIndex: number;
  /** Raises the page view's local render counter. */
  redraw: () => void;
  /** Changes whenever the local counter or the root's render key does. */
  renderKey: string;
  externalRenderKey: number;
  /** The image shown now: a layer can tell when the page drawn after its edit has arrived. */
  imageSrc: string | null;
}

/** Coordinates of a pointer event relative to the page image's top-left corner. */
export function pagePoint(event: { clientX: number; clientY: number }, page: Element): { x: number; y: number } {
  const box = page.getBoundingClientRect();
  return { x: event.clientX - box.left, y: event.clientY - box.top };
}

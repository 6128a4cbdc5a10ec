// The page arithmetic of the organise grid and the insert dialog, kept pure:
// selection by click, Ctrl-click and Shift-click; which side of a tile a drop
// lands on; the order a drop makes; where inserted pages go.

export interface Selection {
  /** Selected 0-based indexes, ascending. */
  pages: number[];
  /** The page last clicked, where a Shift-click range starts. */
  anchor: number | null;
}

export const EMPTY_SELECTION: Selection = { pages: [], anchor: null };

export interface ClickMods {
  toggle: boolean; // Ctrl or Cmd
  range: boolean; // Shift
}

const ascending = (pages: Iterable<number>) => [...new Set(pages)].sort((a, b) => a - b);

/** The selection after a click on `page`; every click makes it the anchor. */
export function clickSelection(selection: Selection, page: number, mods: ClickMods): Selection {
  if (mods.range && selection.anchor !== null) {
    const from = Math.min(selection.anchor, page);
    const to = Math.max(selection.anchor, page);
    const range = Array.from({ length: to - from + 1 }, (_, i) => from + i);
    return { pages: ascending([...selection.pages, ...range]), anchor: page };
  }
  if (mods.toggle) {
    const has = selection.pages.includes(page);
    const pages = has ? selection.pages.filter((p) => p !== page) : ascending([...selection.pages, page]);
    return { pages, anchor: page };
  }
  return { pages: [page], anchor: page };
}

export function selectAll(pageCount: number): Selection {
  return { pages: Array.from({ length: pageCount }, (_, i) => i), anchor: null };
}

/** Drops pages that no longer exist (after an undo shortened the document). */
export function clampSelection(selection: Selection, pageCount: number): Selection {
  const pages = selection.pages.filter((p) => p < pageCount);
  const anchor = selection.anchor !== null && selection.anchor < pageCount ? selection.anchor : null;
  return pages.length === selection.pages.length && anchor === selection.anchor ? selection : { pages, anchor };
}

/** The pages a drag carries: the whole selection when it holds the page, else the page alone. */
export function draggedPages(selection: Selection, page: number): number[] {
  return selection.pages.includes(page) ? selection.pages : [page];
}

/** The drop position over a tile: before it in its left half, after it otherwise. */
export function dropPosition(tileIndex: number, pointerX: number, tileLeft: number, tileWidth: number): number {
  return pointerX < tileLeft + tileWidth / 2 ? tileIndex : tileIndex + 1;
}

/**
 * The new order (old indexes) after dropping `dragged` at `position` (0 to
 * pageCount): the others keep their order and the dragged pages go in, in
 * their order, where the position falls among the others.
 */
export function reorderAfterDrop(pageCount: number, dragged: number[], position: number): number[] {
  const moving = new Set(dragged);
  const rest = Array.from({ length: pageCount }, (_, i) => i).filter((i) => !moving.has(i));
  const before = dragged.filter((i) => i < position).length;
  const at = Math.max(0, Math.min(rest.length, position - before));
  return [...rest.slice(0, at), ...ascending(dragged), ...rest.slice(at)];
}

export function isIdentity(order: number[]): boolean {
  return order.every((old, i) => old === i);
}

/** Where the moved pages stand in the new order. */
export function newPlaces(order: number[], moved: number[]): number[] {
  const moving = new Set(moved);
  return order.flatMap((old, i) => (moving.has(old) ? [i] : []));
}

/** The grid's insert position: after the highest selected page, or at the end. */
export function gridInsertPosition(selected: number[], pageCount: number): number {
  return selected.length ? Math.max(...selected) + 1 : pageCount;
}

export type InsertLocation = "before" | "after";
export type InsertAnchor = "first" | "current" | "last" | "number";

/** The insert dialog's position: a base page chosen by anchor, then before or after it. */
export function dialogInsertPosition(
  location: InsertLocation, anchor: InsertAnchor, currentPage: number, pageCount: number, typedNumber: number,
): number {
  const last = Math.max(0, pageCount - 1);
  const base = anchor === "first" ? 0
    : anchor === "last" ? last
      : anchor === "number" ? Math.max(0, Math.min(last, typedNumber - 1))
        : currentPage;
  return location === "before" ? base : base + 1;
}

function normalisedPath(path: string): string {
  const parts: string[] = [];
  for (const part of path.replace(/\\/g, "/").split("/")) {
    if (part === "" || part === ".") continue;
    if (part === ".." && parts.length && parts[parts.length - 1] !== "..") parts.pop();
    else parts.push(part);
  }
  return (path.startsWith("/") ? "/" : "") + parts.join("/");
}

/** Whether a chosen target is the open document's own file, which a page subset must never replace. */
export function isOpenDocument(target: string, openFile: string | null): boolean {
  return openFile !== null && normalisedPath(target) === normalisedPath(openFile);
}

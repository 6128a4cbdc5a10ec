// The one renderer of a bookmark tree, shared by the bookmarks dialog and the
// sidebar's panel. The tree is walked with a stack, not by recursion, so a
// hostile outline thousands of levels deep neither overflows the page's stack
// nor indents past the panel: entries below BOOKMARK_DEPTH_MAX show at it.
import type { ReactNode } from "react";
import type { BookmarkInfoDto } from "../api/types";

/** The deepest level shown; deeper bookmarks are listed at this level. */
export const BOOKMARK_DEPTH_MAX = 64;

export interface BookmarkRow {
  bookmark: BookmarkInfoDto;
  /** The level shown, from 0, at most BOOKMARK_DEPTH_MAX. */
  depth: number;
}

/** The bookmarks in reading order (each before its children), with their shown levels. */
export function bookmarkRows(tree: BookmarkInfoDto[]): BookmarkRow[] {
  const rows: BookmarkRow[] = [];
  const stack: BookmarkRow[] = [...tree].reverse().map((bookmark) => ({ bookmark, depth: 0 }));
  while (stack.length) {
    const row = stack.pop()!;
    rows.push(row);
    const children = row.bookmark.children ?? [];
    const depth = Math.min(row.depth + 1, BOOKMARK_DEPTH_MAX);
    for (let i = children.length - 1; i >= 0; i--) stack.push({ bookmark: children[i], depth });
  }
  return rows;
}

/** The page of a bookmark, or null for one without. */
export function bookmarkPage(bookmark: BookmarkInfoDto): number | null {
  return typeof bookmark.page_index === "number" ? bookmark.page_index : null;
}

export function BookmarkTree({ tree, row }: { tree: BookmarkInfoDto[]; row: (entry: BookmarkRow, index: number) => ReactNode }) {
  return <ul data-testid="bookmark-tree">{bookmarkRows(tree).map((entry, i) => <li key={i}>{row(entry, i)}</li>)}</ul>;
}

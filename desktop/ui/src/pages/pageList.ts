// The one reader of page lists the user types ("1-3, 5"): 1-based numbers and
// ranges in, sorted 0-based indexes without duplicates out. Ranges are merged
// as intervals before any index is made, so a huge range costs nothing.

/** The most pages a typed list may name; past it the list is refused whole. */
export const PAGE_LIST_MAX = 100_000;

type Interval = [first: number, last: number];

function wholeNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) ? n : null;
}

/** The 1-based pages one comma-separated part names, or null when it names none. */
function readPart(part: string): Interval | null {
  if (part.includes("-")) {
    const [from, to] = part.split("-");
    const a = wholeNumber(from);
    const b = wholeNumber(to);
    if (a === null || b === null || a > b || b < 1) return null;
    return [Math.max(a, 1), b];
  }
  const n = wholeNumber(part);
  return n !== null && n >= 1 ? [n, n] : null;
}

function mergeIntervals(intervals: Interval[]): Interval[] {
  const sorted = [...intervals].sort((x, y) => x[0] - y[0]);
  const merged: Interval[] = [];
  for (const [first, last] of sorted) {
    const top = merged[merged.length - 1];
    if (top && first <= top[1] + 1) top[1] = Math.max(top[1], last);
    else merged.push([first, last]);
  }
  return merged;
}

/**
 * The 0-based indexes the text names; parts that name nothing are skipped and
 * blank text gives []. Null when the list would hold more than PAGE_LIST_MAX pages.
 */
export function parsePageList(text: string): number[] | null {
  const intervals = text.split(",").map(readPart).filter((part): part is Interval => part !== null);
  const merged = mergeIntervals(intervals);
  const total = merged.reduce((sum, [first, last]) => sum + (last - first + 1), 0);
  if (total > PAGE_LIST_MAX) return null;
  const indexes: number[] = [];
  for (const [first, last] of merged) {
    for (let page = first; page <= last; page++) indexes.push(page - 1);
  }
  return indexes;
}

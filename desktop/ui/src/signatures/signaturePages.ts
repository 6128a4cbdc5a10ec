// The page list of the wizard's Pages tab: the page shown, every page, or a
// typed range such as "1-5, 8, 10-12" (1-based, clipped to the document).
export type PageChoice = "current" | "all" | "range";

const INTEGER = /^\d+$/;

function integer(text: string): number | null {
  const trimmed = text.trim();
  return INTEGER.test(trimmed) ? Number.parseInt(trimmed, 10) : null;
}

function rangeIndices(text: string, pageCount: number): number[] {
  const found = new Set<number>();
  for (const item of text.split(",").map((part) => part.trim())) {
    if (item.includes("-")) {
      const [from, to, ...rest] = item.split("-").map(integer);
      if (from === null || to === null || rest.length) continue;
      for (let i = Math.max(0, from - 1); i <= Math.min(pageCount - 1, to - 1); i++) found.add(i);
    } else {
      const n = integer(item);
      if (n !== null && n - 1 >= 0 && n - 1 < pageCount) found.add(n - 1);
    }
  }
  return [...found].sort((a, b) => a - b);
}

/** The 0-based pages a signature goes on, de-duplicated and ascending. */
export function parseSignaturePages(choice: PageChoice, rangeText: string, currentPage: number,
  pageCount: number): number[] {
  if (choice === "current") return [currentPage];
  if (choice === "all") return Array.from({ length: pageCount }, (_, i) => i);
  return rangeIndices(rangeText, pageCount);
}

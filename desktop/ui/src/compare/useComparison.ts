// The root's comparison state: the comparison document, its page and the
// mode, with opening through the file dialog, closing, and page following.
// A tab switch, a tab close or a document close ends the comparison.
import { useCallback, useEffect, useRef, useState } from "react";
import { pickedPath } from "../api/adapter";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import { openDialog } from "../api/shell";
import type { DocInfo } from "../api/types";
import type { ShowToast } from "../app/toasts";

export type CompareMode = "split" | "overlay";

const COMPARE_FILTER = [{ name: "PDF", extensions: ["pdf"] }];

export function useComparison(docInfo: DocInfo | null, currentPage: number, showToast: ShowToast) {
  const [compareDoc, setCompareDoc] = useState<DocInfo | null>(null);
  const [comparePage, setComparePage] = useState(0);
  const [mode, setMode] = useState<CompareMode>("split");
  // Counts the comparisons opened, so the views of a new one start afresh.
  const [opened, setOpened] = useState(0);

  const open = useCallback(async () => {
    const picked = await openDialog({ multiple: false, filters: COMPARE_FILTER }).catch(() => null);
    const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
    if (!path) return;
    try {
      setCompareDoc(await api.openComparePdf(path));
      setOpened((count) => count + 1);
      setComparePage(0);
      showToast("Comparison document opened", "info");
    } catch (error) {
      showToast(`Failed to open comparison: ${errorText(error)}`, "error");
    }
  }, [showToast]);

  const close = useCallback(() => {
    void api.closeCompare().catch(() => undefined);
    setCompareDoc(null);
    setComparePage(0);
  }, []);

  // The comparison page follows the open document's page where it exists.
  const compareCount = useRef(0);
  compareCount.current = compareDoc?.page_count ?? 0;
  useEffect(() => {
    if (currentPage < compareCount.current) setComparePage(currentPage);
  }, [currentPage]);

  const tab = docInfo ? docInfo.tab_id ?? "" : null;
  const shownTab = useRef(tab);
  const active = useRef(false);
  active.current = compareDoc !== null;
  useEffect(() => {
    if (shownTab.current === tab) return;
    shownTab.current = tab;
    if (active.current) close();
  }, [tab, close]);

  return { compareDoc, comparePage, setComparePage, mode, setMode, open, close, opened };
}

export type Comparison = ReturnType<typeof useComparison>;

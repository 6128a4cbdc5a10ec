// The root's comparison state: the comparison document, its page and the
// mode, opened and closed through the root's handlers, and page following.
// A tab switch, a tab close or a document close ends the comparison.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { DocInfo } from "../api/types";
import { closeComparison, openComparison } from "../app/reviewActions";
import type { CompareDeps } from "../app/reviewActions";
import type { ShowToast } from "../app/toasts";

export type CompareMode = "split" | "overlay";

export function useComparison(docInfo: DocInfo | null, currentPage: number, showToast: ShowToast) {
  const [compareDoc, setCompareDoc] = useState<DocInfo | null>(null);
  const [comparePage, setComparePage] = useState(0);
  const [mode, setMode] = useState<CompareMode>("split");
  // Counts the comparisons opened, so the views of a new one start afresh.
  const [opened, setOpened] = useState(0);

  const deps = useMemo<CompareDeps>(() => ({
    showToast,
    show: (doc) => {
      setCompareDoc(doc);
      setOpened((count) => count + 1);
      setComparePage(0);
    },
    forget: () => {
      setCompareDoc(null);
      setComparePage(0);
    },
  }), [showToast]);
  const open = useCallback(() => openComparison(deps), [deps]);
  const close = useCallback(() => closeComparison(deps), [deps]);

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

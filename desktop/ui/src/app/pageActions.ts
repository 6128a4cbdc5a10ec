// The root's page handlers: insert, remove and rotate the current page,
// delete extracted pages, follow the organise dialog and the sidebar's page
// moves, and merge a file into the document. Each refreshes what the root
// shows and ends in one toast.
import { useCallback, useRef } from "react";
import * as api from "../api/commands";
import { pickedPath } from "../api/adapter";
import { errorText } from "../api/helpers";
import { openDialog } from "../api/shell";
import type { DocInfo, PageInfo } from "../api/types";
import type { ShowToast } from "./toasts";

export interface InsertRequest {
  kind: "blank" | "file";
  path: string;
  position: number;
  indices: number[];
  width?: number;
  height?: number;
}

export interface PageActionRoot {
  docInfo: DocInfo | null;
  currentPage: number;
  showToast: ShowToast;
  setDocInfo: (doc: DocInfo) => void;
  setPages: (pages: PageInfo[]) => void;
  setCurrentPage: (update: (page: number) => number) => void;
  bumpRenderKey: () => void;
  setLoading: (loading: boolean) => void;
}

const LETTER = { width: 612, height: 792 };

/** The shown page after the page at `from` moved to `to`: the same page stays shown. */
export function pageAfterMove(current: number, from: number, to: number): number {
  if (current === from) return to;
  if (from < current && current <= to) return current - 1;
  if (from > current && current >= to) return current + 1;
  return current;
}

export function usePageActions(root: PageActionRoot) {
  const ref = useRef(root);
  ref.current = root;

  /** Refresh and Redraw: the document record and page list fetched afresh. */
  const refresh = useCallback(async (): Promise<DocInfo> => {
    const r = ref.current;
    const [doc, pages] = await Promise.all([api.getDocInfo(), api.getAllPageInfo()]);
    r.setDocInfo(doc);
    r.setPages(pages);
    r.bumpRenderKey();
    return doc;
  }, []);

  const busy = useCallback(async (work: () => Promise<void>) => {
    ref.current.setLoading(true);
    try {
      await work();
    } finally {
      ref.current.setLoading(false);
    }
  }, []);

  /** Whether the request went through (the dialog closes then). */
  const insertPages = useCallback(async (request: InsertRequest): Promise<boolean> => {
    const r = ref.current;
    if (!r.docInfo) return false;
    let done = false;
    await busy(async () => {
      try {
        const n = request.position + 1;
        if (request.kind === "blank") {
          await api.insertBlankPage(request.position, request.width ?? LETTER.width, request.height ?? LETTER.height);
        } else {
          await api.insertPdfPages(request.path, request.position, request.indices);
        }
        done = true;
        await refresh();
        r.showToast(request.kind === "blank" ? `Inserted blank page at position ${n}`
          : `Inserted PDF pages at position ${n}`, "success");
      } catch (error) {
        r.showToast(`Error inserting pages: ${errorText(error)}`, "error");
      }
    });
    return done;
  }, [busy, refresh]);

  const removePage = useCallback(async () => {
    const r = ref.current;
    if (!r.docInfo || r.docInfo.page_count <= 1) return;
    const removed = r.currentPage;
    try {
      await api.removePage(removed);
      const doc = await refresh();
      r.setCurrentPage((page) => Math.max(0, Math.min(page, doc.page_count - 1)));
      r.showToast("Page removed", "success");
    } catch (error) {
      r.showToast(`Error: ${errorText(error)}`, "error");
    }
  }, [refresh]);

  const rotatePage = useCallback(async () => {
    const r = ref.current;
    if (!r.docInfo) return;
    try {
      await api.rotatePage(r.currentPage, 90);
      await refresh();
      r.showToast("Page rotated 90°", "info");
    } catch (error) {
      r.showToast(`Error: ${errorText(error)}`, "error");
    }
  }, [refresh]);

  const deleteExtracted = useCallback(async (indexes: number[]) => {
    const r = ref.current;
    if (!r.docInfo) return;
    const oldCount = r.docInfo.page_count;
    const highestFirst = [...indexes].sort((a, b) => b - a);
    try {
      await api.withUndoGroupOrNone(highestFirst.map((index) => () => api.removePage(index)));
      await refresh();
      const last = Math.max(0, oldCount - indexes.length - 1);
      r.setCurrentPage((page) => Math.max(0, Math.min(page, last)));
      r.showToast(`Extracted and deleted ${indexes.length} pages`, "success");
    } catch (error) {
      await refresh().catch(() => {});
      r.showToast(`Error deleting extracted pages: ${errorText(error)}`, "error");
    }
  }, [refresh]);

  /** The organise dialog changed the document: Refresh, keep the page inside it, Redraw. */
  const organizeChanged = useCallback(async () => {
    const doc = await refresh();
    ref.current.setCurrentPage((page) => Math.min(page, Math.max(0, doc.page_count - 1)));
  }, [refresh]);

  const movePage = useCallback(async (from: number, to: number) => {
    const r = ref.current;
    if (!r.docInfo || from === to) return;
    try {
      r.setDocInfo(await api.movePage(from, to));
      r.setPages(await api.getAllPageInfo());
      r.bumpRenderKey();
      r.setCurrentPage((page) => pageAfterMove(page, from, to));
    } catch (error) {
      r.showToast(`Page move failed: ${errorText(error)}`, "error");
    }
  }, []);

  const mergeIntoCurrent = useCallback(async () => {
    const r = ref.current;
    if (!r.docInfo) return;
    const picked = await openDialog({ multiple: false, filters: [{ name: "PDF", extensions: ["pdf"] }] })
      .catch(() => null);
    const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
    if (!path) return;
    await busy(async () => {
      try {
        await api.mergePdf(path);
        await refresh();
        r.showToast("PDF merged into current document", "success");
      } catch (error) {
        r.showToast(`Merge failed: ${errorText(error)}`, "error");
      }
    });
  }, [busy, refresh]);

  return { refresh, insertPages, removePage, rotatePage, deleteExtracted, organizeChanged, movePage, mergeIntoCurrent };
}

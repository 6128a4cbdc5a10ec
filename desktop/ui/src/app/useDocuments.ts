// The document flows the root runs: making a document active, opening from a
// path, dropped bytes or the cloud, file hand-over from the system, new, undo and redo,
// closing and switching tabs. Each flow ends in at most one toast.
import { useCallback, useMemo, useRef } from "react";
import * as api from "../api/commands";
import { pickedPath } from "../api/adapter";
import { errorText, hasMarker, isFileMissing, MARKERS, plural } from "../api/helpers";
import { listen, openDialog, PDF_FILTER, saveDialog } from "../api/shell";
import type {
  CloudSource, DocInfo, FileOpenPayload, FirstPagePreview, PageInfo, RecentEntry, TabInfo, UnsavedTab,
} from "../api/types";
import { flushPendingEdits } from "./pendingEdits";
import { baseName, loadRecentFiles, makeDuplicateCheck } from "./recentFiles";
import { proposedSavePath } from "./saveNames";
import { clampPage, cycleTab } from "./shortcuts";
import type { PasswordCheck } from "../common/PasswordPrompt";
import type { ShowToast } from "./toasts";
import type { UnsavedChoice } from "./UnsavedChangesDialog";

/** The largest dropped file sent to the backend (as a JSON array of byte values). */
export const MAX_DROPPED_BYTES = 256 * 1024 * 1024;

export interface DocumentSetters {
  docInfo: DocInfo | null;
  currentPage: number;
  zoom: number;
  showToast: ShowToast;
  setSaving: (saving: boolean) => void;
  setUploading: (uploading: boolean) => void;
  askUnsavedChanges: (tabs: UnsavedTab[]) => Promise<UnsavedChoice>;
  askPassword: AskPassword;
  setDocInfo: (doc: DocInfo | null) => void;
  setPages: (pages: PageInfo[]) => void;
  setCurrentPage: (update: (page: number) => number) => void;
  setZoom: (zoom: number) => void;
  bumpRenderKey: (reset?: boolean) => void;
  clearHighlights: () => void;
  setTabs: (tabs: TabInfo[]) => void;
  setLoading: (loading: boolean) => void;
  setFirstPagePreview: (preview: FirstPagePreview | null) => void;
  setRecentFiles: (files: RecentEntry[]) => void;
  setCloudSource: (source: CloudSource | null) => void;
  refreshUndo: () => void;
  openCombine: (paths: string[]) => void;
}

export interface ActivateOptions {
  keepPage?: boolean;
  resetZoom?: boolean;
  /** Where the tab was left: shown again on its page and at its zoom. */
  view?: TabView;
}

/** The page and zoom a tab showed when the user left it. */
export interface TabView {
  page: number;
  zoom: number;
}

export const PASSWORD_MESSAGE = "This document is password-protected. Enter password:";

/** The refusal a wrong password gets inside the prompt, which then stays for another try. */
export const WRONG_PASSWORD_TEXT = "The password is not correct. Try again.";

export type AskPassword = (message: string, check?: PasswordCheck) => Promise<string | null>;

/**
 * Opens a path; a locked file asks for its password until the right one is
 * given or the prompt is cancelled (null). Any failure but a wrong password
 * ends the prompt and is the caller's to report.
 */
async function openAskingPassword(path: string, askPassword: AskPassword) {
  try {
    return await api.openPdfProgressive(path);
  } catch (error) {
    if (!hasMarker(error, MARKERS.passwordRequired)) throw error;
  }
  const outcome: { doc?: DocInfo; failed?: boolean; error?: unknown } = {};
  const password = await askPassword(PASSWORD_MESSAGE, async (candidate) => {
    try {
      outcome.doc = await api.openPdfWithPassword(path, candidate);
    } catch (error) {
      if (hasMarker(error, MARKERS.invalidPassword)) return WRONG_PASSWORD_TEXT;
      Object.assign(outcome, { failed: true, error });
    }
    return null;
  });
  if (outcome.failed) throw outcome.error;
  return password ? outcome.doc ?? null : null;
}

export function useDocuments(root: DocumentSetters) {
  const ref = useRef(root);
  ref.current = root;
  const isDuplicateOpen = useMemo(() => makeDuplicateCheck(), []);
  // Each tab is shown again where the user left it, not from its first page.
  const tabViews = useRef(new Map<string, TabView>());

  const refreshTabs = useCallback(async () => {
    const tabs = await api.getTabs().catch(() => null);
    if (tabs) ref.current.setTabs(tabs);
  }, []);

  const reloadRecent = useCallback(async () => {
    ref.current.setRecentFiles(await loadRecentFiles());
  }, []);

  const activate = useCallback(async (doc: DocInfo, options: ActivateOptions = {}) => {
    const r = ref.current;
    if (r.docInfo && r.docInfo.tab_id !== doc.tab_id) {
      tabViews.current.set(r.docInfo.tab_id, { page: r.currentPage, zoom: r.zoom });
    }
    // The page list first, so the document, its pages and the render key change in one render.
    const pages = await api.getAllPageInfo().catch(() => null);
    r.setDocInfo(doc);
    if (pages) r.setPages(pages);
    r.setCurrentPage((page) => {
      if (options.view) return clampPage(options.view.page, doc.page_count);
      return options.keepPage ? clampPage(page, doc.page_count) : 0;
    });
    if (options.view) r.setZoom(options.view.zoom);
    else if (options.resetZoom) r.setZoom(100);
    r.bumpRenderKey();
    r.clearHighlights();
    await refreshTabs();
  }, [refreshTabs]);

  const showWelcome = useCallback(async () => {
    const r = ref.current;
    r.setDocInfo(null);
    r.setPages([]);
    r.setCurrentPage(() => 0);
    r.bumpRenderKey(true);
    r.clearHighlights();
    await refreshTabs();
  }, [refreshTabs]);

  const openDocumentAtPath = useCallback(async (path: string) => {
    const r = ref.current;
    r.setLoading(true);
    const unlisten = await listen("first-page-ready", (preview) =>
      ref.current.setFirstPagePreview({ png: preview.png, width: preview.width, height: preview.height }),
    ).catch(() => () => {});
    try {
      await flushPendingEdits();
      const doc = await openAskingPassword(path, r.askPassword);
      if (!doc) return;
      await activate(doc, { resetZoom: true });
      const name = baseName(path);
      r.showToast(`Opened: ${name}`, "success");
      await api.addRecentFileEntry(path, name).catch(() => {});
      await reloadRecent();
    } catch (error) {
      if (isFileMissing(error)) {
        await api.removeRecentFileEntry(path).catch(() => {});
        await reloadRecent();
        r.showToast(`File not found: ${baseName(path)} (removed from recent files)`, "error");
      } else {
        r.showToast(`Failed to open: ${errorText(error)}`, "error");
      }
    } finally {
      unlisten();
      r.setFirstPagePreview(null);
      r.setLoading(false);
    }
  }, [activate, reloadRecent]);

  /** Opens a cloud file, always downloaded afresh, as a new tab that remembers its cloud origin. */
  const openFromCloud = useCallback(async (provider: string, fileId: string, fileName: string) => {
    const r = ref.current;
    r.setLoading(true);
    try {
      await flushPendingEdits();
      const doc = await api.cloudOpenPdf(provider, fileId, fileName, true);
      await activate(doc, { resetZoom: true });
      r.setCloudSource(await api.getCloudSource().catch(() => null));
      r.showToast(`Opened from cloud: ${fileName}`, "success");
      if (doc.file_path) {
        await api.addRecentFileEntry(doc.file_path, fileName).catch(() => {});
        await reloadRecent();
      }
    } catch (error) {
      r.showToast(`Failed to open from cloud: ${errorText(error)}`, "error");
    } finally {
      r.setLoading(false);
    }
  }, [activate, reloadRecent]);

  const openWithDialog = useCallback(async () => {
    const picked = await openDialog({ multiple: false, filters: PDF_FILTER }).catch(() => null);
    const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
    if (path) await openDocumentAtPath(path);
  }, [openDocumentAtPath]);

  const openDroppedFiles = useCallback(async (files: File[]) => {
    const r = ref.current;
    const pdf = files.find((file) => file.name.toLowerCase().endsWith(".pdf"));
    if (!pdf) {
      r.showToast("Drop a PDF file to open it", "info");
      return;
    }
    if (pdf.size > MAX_DROPPED_BYTES) {
      r.showToast(`Failed to open: ${pdf.name} is larger than ${MAX_DROPPED_BYTES >> 20} MB`, "error");
      return;
    }
    r.setLoading(true);
    try {
      const bytes = new Uint8Array(await pdf.arrayBuffer());
      await flushPendingEdits();
      await activate(await api.openPdfBytes(Array.from(bytes)), { resetZoom: true });
      r.showToast(`Opened: ${pdf.name}`, "success");
    } catch (error) {
      r.showToast(`Failed to open: ${errorText(error)}`, "error");
    } finally {
      r.setLoading(false);
    }
  }, [activate]);

  const convertFilesToPdf = useCallback(async (paths: string[]) => {
    const outputs: string[] = [];
    for (const path of paths) {
      try {
        outputs.push(await api.convertFileToPdf(path));
      } catch (error) {
        ref.current.showToast(`${baseName(path, path)}: ${errorText(error)}`, "error");
      }
    }
    if (!outputs.length) return;
    ref.current.showToast(`Converted ${outputs.length} file${plural(outputs.length)} to PDF`, "success");
    await openDocumentAtPath(outputs[0]);
  }, [openDocumentAtPath]);

  const handleFileOpen = useCallback(async (payload: FileOpenPayload | null) => {
    if (!payload || !Array.isArray(payload.paths) || !payload.paths.length) return;
    if (payload.action === "combine") {
      ref.current.openCombine(payload.paths);
    } else if (payload.action === "convert") {
      if (!isDuplicateOpen(payload.paths.join("|"))) await convertFilesToPdf(payload.paths);
    } else if (!isDuplicateOpen(payload.paths[0])) {
      await openDocumentAtPath(payload.paths[0]);
    }
  }, [convertFilesToPdf, isDuplicateOpen, openDocumentAtPath]);

  const newDocument = useCallback(async () => {
    try {
      await flushPendingEdits();
      await activate(await api.createNew());
      ref.current.showToast("New document created", "success");
    } catch (error) {
      ref.current.showToast(`Error: ${errorText(error)}`, "error");
    }
  }, [activate]);

  const undoOrRedo = useCallback(async (which: "undo" | "redo") => {
    try {
      const doc = await (which === "undo" ? api.undo() : api.redo());
      await activate(doc, { keepPage: true });
      ref.current.refreshUndo();
    } catch (error) {
      const silent = which === "undo" ? MARKERS.nothingToUndo : MARKERS.nothingToRedo;
      if (hasMarker(error, silent)) return;
      ref.current.showToast(`${which === "undo" ? "Undo" : "Redo"} failed: ${errorText(error)}`, "error");
    }
  }, [activate]);

  const showReplacement = useCallback(async (doc: DocInfo | null) => {
    if (doc) await activate(doc, { keepPage: false, view: tabViews.current.get(doc.tab_id) });
    else await showWelcome();
  }, [activate, showWelcome]);

  const failSave = useCallback((error: unknown) => {
    const r = ref.current;
    r.setSaving(false);
    r.setUploading(false);
    r.showToast(`Save failed: ${errorText(error)}`, "error");
  }, []);

  const askSavePath = async () => {
    const doc = await api.getDocInfo().catch(() => null);
    return saveDialog({ defaultPath: proposedSavePath(doc, "pdf"), filters: PDF_FILTER }).catch(() => null);
  };

  const saveAs = useCallback(async () => {
    const r = ref.current;
    if (!r.docInfo) return;
    await flushPendingEdits();
    const path = await askSavePath();
    if (!path) return;
    r.setSaving(true);
    try {
      await api.savePdf(path);
      r.setDocInfo(await api.getDocInfo());
      r.setPages(await api.getAllPageInfo());
    } catch (error) {
      failSave(error);
    }
  }, [failSave]);

  const save = useCallback(async () => {
    const r = ref.current;
    if (!r.docInfo) return;
    if (!r.docInfo.file_path) return saveAs();
    await flushPendingEdits();
    r.setSaving(true);
    await api.savePdf(r.docInfo.file_path).catch(failSave);
  }, [failSave, saveAs]);

  /**
   * The blocking save before a document goes away: whether it is now safe.
   * A failed save says why: the document stays open and the user must know.
   */
  const saveForClose = useCallback(async (): Promise<boolean> => {
    const info = await api.getDocInfo().catch(() => null);
    if (!info) return false;
    const path = info.file_path ?? (await askSavePath());
    if (!path) return false;
    ref.current.setSaving(true);
    try {
      await api.savePdfAndWait(path);
      return true;
    } catch (error) {
      ref.current.showToast(`Save failed: ${baseName(path, path)}: ${errorText(error)}`, "error");
      return false;
    } finally {
      ref.current.setSaving(false);
    }
  }, []);

  /**
   * Saves each listed tab once, in list order. The list's active mark is the
   * one from before the first switch, so each tab is made active by its id.
   */
  const saveEachForQuit = useCallback(async (tabs: UnsavedTab[]): Promise<boolean> => {
    let activeId = tabs.find((tab) => tab.is_active)?.id ?? null;
    for (const tab of tabs) {
      if (tab.id !== activeId) {
        ref.current.setDocInfo(await api.switchTab(tab.id));
        activeId = tab.id;
      }
      if (!(await saveForClose())) {
        const doc = await api.getDocInfo().catch(() => null);
        if (doc) await activate(doc);
        return false;
      }
    }
    return true;
  }, [activate, saveForClose]);

  const confirmCloseIfDirty = useCallback(async (): Promise<boolean> => {
    if (!(await api.isDocumentDirty().catch(() => false))) return true;
    const unsaved = await api.getUnsavedTabs().catch((): UnsavedTab[] => []);
    let tab = unsaved.find((candidate) => candidate.is_active);
    if (!tab) {
      const info = await api.getDocInfo().catch(() => null);
      tab = { id: info?.tab_id ?? "", title: info?.title ?? "", file_path: info?.file_path ?? null, is_active: true };
    }
    const choice = await ref.current.askUnsavedChanges([tab]);
    if (choice === "save") return saveForClose();
    return choice === "discard";
  }, [saveForClose]);

  const quitGuard = useRef(false);
  const quitApplication = useCallback(async () => {
    if (quitGuard.current) return;
    quitGuard.current = true;
    try {
      await flushPendingEdits();
      const unsaved = await api.getUnsavedTabs().catch((): UnsavedTab[] => []);
      if (unsaved.length) {
        const choice = await ref.current.askUnsavedChanges(unsaved);
        if (choice === "cancel") return;
        if (choice === "save" && !(await saveEachForQuit(unsaved))) {
          await refreshTabs();
          return;
        }
      }
      await api.exitApp();
    } catch (error) {
      ref.current.showToast(`Could not close: ${errorText(error)}`, "error");
    } finally {
      quitGuard.current = false;
    }
  }, [refreshTabs, saveEachForQuit]);

  const closeDocument = useCallback(async () => {
    if (!ref.current.docInfo) return;
    await flushPendingEdits();
    if (!(await confirmCloseIfDirty())) return;
    try {
      await showReplacement(await api.closeDocument());
      ref.current.showToast("Document closed", "info");
    } catch (error) {
      ref.current.showToast(`Error closing document: ${errorText(error)}`, "error");
    }
  }, [confirmCloseIfDirty, showReplacement]);

  const switchTab = useCallback(async (tabId: string) => {
    try {
      await flushPendingEdits();
      const doc = await api.switchTab(tabId);
      await activate(doc, { view: tabViews.current.get(doc.tab_id) });
    } catch (error) {
      ref.current.showToast(`Error switching tab: ${errorText(error)}`, "error");
    }
  }, [activate]);

  /** The next or previous tab in strip order, wrapping; the list is the backend's, asked afresh. */
  const cycleTabs = useCallback(async (step: 1 | -1) => {
    const tabs = await api.getTabs().catch(() => null);
    if (!tabs || tabs.length < 2) return;
    const active = Math.max(0, tabs.findIndex((tab) => tab.is_active));
    await switchTab(tabs[cycleTab(active, tabs.length, step)].id);
  }, [switchTab]);

  const closeTab = useCallback(async (tabId: string) => {
    await flushPendingEdits();
    const unsaved = await api.getUnsavedTabs().catch((): UnsavedTab[] => []);
    const dirtyTab = unsaved.find((tab) => tab.id === tabId);
    if (dirtyTab) {
      if (!dirtyTab.is_active) await switchTab(tabId);
      if (!(await confirmCloseIfDirty())) return;
    }
    try {
      await showReplacement(await api.closeTab(tabId));
      ref.current.showToast("Tab closed", "info");
    } catch (error) {
      ref.current.showToast(`Error closing tab: ${errorText(error)}`, "error");
    }
  }, [confirmCloseIfDirty, showReplacement, switchTab]);

  return {
    refreshTabs, reloadRecent, activate, openDocumentAtPath, openFromCloud, openWithDialog, openDroppedFiles,
    handleFileOpen, newDocument, undoOrRedo, save, saveAs, closeDocument, switchTab, cycleTabs, closeTab, quitApplication,
  };
}

// The root of the interface: it owns the application-wide state, runs the
// start-up steps in their order, follows the backend's events, and carries out
// the window-wide keyboard shortcuts. Children get state and callbacks only.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as api from "../api/commands";
import type {
  CloudSource, DocInfo, FirstPagePreview, PageInfo, RecentEntry, SearchHighlight, TabInfo, TextSpanInfo,
} from "../api/types";
import { AuditLogDialog } from "../audit/AuditLogDialog";
import { BookmarksDialog } from "../bookmarks/BookmarksDialog";
import { AccessibilityDialog } from "../checks/AccessibilityDialog";
import { PdfADialog } from "../checks/PdfADialog";
import { PropertiesDialog } from "../common/PropertiesDialog";
import { ComparePanes } from "../compare/ComparePanes";
import { useComparison } from "../compare/useComparison";
import { ConvertDialogs } from "../convert/ConvertDialogs";
import { FindReplaceDialog } from "../find/FindReplaceDialog";
import { AddFormFieldDialog } from "../forms/AddFormFieldDialog";
import { FormFieldsDialog } from "../forms/FormFieldsDialog";
import { OcrDialogs } from "../ocr/OcrDialogs";
import { PageDialogs, PAGE_DIALOG_SLOTS } from "../pages/PageDialogs";
import { PageView } from "../page/PageView";
import { PrintDialog } from "../print/PrintDialog";
import { CommandPalette } from "../palette/CommandPalette";
import { buildActions } from "../palette/paletteModel";
import { Ribbon } from "../ribbon/Ribbon";
import { toolRefusal } from "../ribbon/ribbonModel";
import type { RibbonState } from "../ribbon/ribbonModel";
import { Sidebar } from "../sidebar/Sidebar";
import { WelcomeScreen } from "../welcome/WelcomeScreen";
import { StatusBar } from "../workspace/StatusBar";
import { TabStrip } from "../workspace/TabStrip";
import { UpdateDialog } from "../update/UpdateDialog";
import { useStartupUpdateCheck } from "../update/useUpdateCheck";
import { DIALOG_SLOTS, DOCUMENT_FREE_DIALOGS, dialogsForNewDocument, PALETTE_CALLBACKS } from "./dialogSlots";
import { useDocumentActions } from "./documentActions";
import { DocumentDialogs } from "./DocumentDialogs";
import { AiAssistantPanel } from "../ai/AiAssistantPanel";
import { SettingsDialog } from "../settings/SettingsDialog";
import { SignatureDialogs, useSignatureWizardSlot } from "../signatures/SignatureDialogs";
import { usePageActions } from "./pageActions";
import { exportReview, importReview, importScans, scanFromDevice } from "./reviewActions";
import type { ScanProgress } from "./reviewActions";
import { ScanProgressNote, scanProgressText } from "./ScanProgressNote";
import { usePrompts } from "./prompts";
import { baseName } from "./recentFiles";
import { clampPage, clampZoom, isPrintKey, isTextField, resolveShortcut, ZOOM_STEP } from "./shortcuts";
import type { ShortcutAction } from "./shortcuts";
import { ToastStack, useToasts } from "./toasts";
import { announceFillMode, placeSignature, useToolState } from "./toolActions";
import { copySpan, reformatSpan } from "./textActions";
import type { NewStyle } from "./textActions";
import { spanStyle, standardFontName } from "../page/text/fontNames";
import { useDocuments } from "./useDocuments";
import { useStartup } from "./useStartup";
import { CloudBrowser } from "../cloud/CloudBrowser";
import { SignAndSendDialog } from "../signing/SignAndSendDialog";
import { signedCopyName } from "../signing/signedCopy";

export type Tool =
  | "select" | "hand" | "insertText" | "text" | "insertImage" | "link" | "highlight" | "underline"
  | "strikeout" | "note" | "stamp" | "redact" | "measure" | "measureArea" | "formField" | "signature";

export const COLLAPSED_KEY = "quira-ribbon-collapsed";

function readCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED_KEY) === "1";
  } catch {
    return false;
  }
}

/**
 * The Font group: the style of new text, or, while a run is selected, that
 * run's style; changing it then rewrites the run in the new style.
 */
function useFontControls(span: TextSpanInfo | null, restyle: (style: NewStyle) => void) {
  const [inputFontSize, setSize] = useState(12);
  const [fontFamily, setFamily] = useState("Helvetica");
  const [fontBold, setBold] = useState(false);
  const [fontItalic, setItalic] = useState(false);
  const [fontUnderline, setUnderline] = useState(false);
  const [embeddedFontLabel, setLabel] = useState<string | null>(null);
  useEffect(() => {
    if (!span) return setLabel(null);
    const style = spanStyle(span);
    setFamily(style.family);
    setBold(style.bold);
    setItalic(style.italic);
    setSize(style.size);
    setLabel(style.embeddedLabel);
  }, [span]);
  const current: NewStyle = { family: fontFamily, bold: fontBold, italic: fontItalic, underline: fontUnderline, size: inputFontSize };
  const change = <K extends keyof NewStyle>(key: K, set: (value: NewStyle[K]) => void) => (value: NewStyle[K]) => {
    set(value);
    if (span) restyle({ ...current, [key]: value });
  };
  return {
    embeddedFontLabel, inputFontSize, fontFamily, fontBold, fontItalic, fontUnderline,
    onFontSizeChange: change("size", setSize), onFontFamilyChange: change("family", setFamily),
    onFontBoldChange: change("bold", setBold), onFontItalicChange: change("italic", setItalic),
    onFontUnderlineChange: change("underline", setUnderline),
    newText: { fontSize: inputFontSize, fontName: standardFontName(fontFamily, fontBold, fontItalic), underline: fontUnderline },
  };
}

export function App() {
  const { toasts, showToast, dismissToast } = useToasts();
  const startupUpdate = useStartupUpdateCheck(showToast);
  const [docInfo, setDocInfo] = useState<DocInfo | null>(null);
  const [pages, setPages] = useState<PageInfo[]>([]);
  const [currentPage, setCurrentPage] = useState(0);
  const [zoom, setZoom] = useState(100);
  const [tool, setTool] = useState<Tool>("select");
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  // Raised by Show Comments; back to 0 when the sidebar hides, so it comes back on the thumbnails.
  // It counts for the tab it was raised over only: the next document starts on its pages.
  const [openCommentsSignal, setOpenCommentsSignal] = useState(0);
  const [commentsTab, setCommentsTab] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [scanProgress, setScanProgress] = useState<ScanProgress | null>(null);
  // Until the start-up file is dealt with, the window shows no welcome screen that the file would replace.
  const [startupSettled, setStartupSettled] = useState(false);
  const [firstPagePreview, setFirstPagePreview] = useState<FirstPagePreview | null>(null);
  const [renderKey, setRenderKey] = useState(0);
  const [tabs, setTabs] = useState<TabInfo[]>([]);
  const [undoState, setUndoState] = useState({ canUndo: false, canRedo: false });
  const [cloudSource, setCloudSource] = useState<CloudSource | null>(null);
  const [recentFiles, setRecentFiles] = useState<RecentEntry[]>([]);
  const [searchHighlights, setSearchHighlights] = useState<SearchHighlight[]>([]);
  const [dialogs, setDialogs] = useState<Record<string, boolean>>({});
  const [combinePaths, setCombinePaths] = useState<string[]>([]); // for the combine dialog
  const prompts = usePrompts();
  const tools = useToolState();
  const [selectedSpan, setSelectedSpan] = useState<TextSpanInfo | null>(null);
  const restyle = (style: NewStyle) => {
    if (!selectedSpan) return;
    void reformatSpan(selectedSpan, style, currentPage, showToast, () => {
      setSelectedSpan(null);
      redraw();
    });
  };
  const font = useFontControls(selectedSpan, restyle);

  const hasDocument = useRef(false);
  hasDocument.current = docInfo !== null;
  // Over the welcome screen a document's dialog has nothing to work on: it is not asked for at all.
  const openDialog = useCallback((name: string) => {
    if (hasDocument.current || DOCUMENT_FREE_DIALOGS.has(name)) setDialogs((open) => ({ ...open, [name]: true }));
  }, []);
  const closeDialog = useCallback((name: string) => setDialogs((open) => ({ ...open, [name]: false })), []);
  // A document's dialog asked for over another document (or over none) must not open by itself over the next.
  const activeTabId = docInfo?.tab_id ?? null;
  const shownTabId = useRef(activeTabId);
  useEffect(() => {
    if (shownTabId.current === activeTabId) return;
    shownTabId.current = activeTabId;
    setDialogs(dialogsForNewDocument);
  }, [activeTabId]);
  const signatureWizard = useSignatureWizardSlot(openDialog, closeDialog);

  const refreshUndo = useCallback(async () => {
    const [canUndo, canRedo] = await Promise.all([
      api.canUndo().catch(() => false),
      api.canRedo().catch(() => false),
    ]);
    setUndoState({ canUndo, canRedo });
  }, []);

  const openCombine = useCallback((paths: string[]) => {
    setCombinePaths((list) => [...list, ...paths]); // the dialog skips the paths it lists
    openDialog("combine");
  }, [openDialog]);
  const redraw = useCallback(() => setRenderKey((key) => key + 1), []);
  // Sign & Send's sign-first flow: it opens again once the wizard is done, to check the signatures afresh.
  const signFirst = () => signatureWizard.open(() => openDialog("signSend"));
  // Placing a signature the wizard handed over lasts while the signature tool is on, and for a digital one
  // until its signing ends (loading meanwhile).
  const { placementEnded } = signatureWizard;
  useEffect(() => {
    if (tool !== "signature" && !loading) placementEnded();
  }, [tool, loading, placementEnded]);

  const docs = useDocuments({
    docInfo, currentPage, zoom, showToast, setSaving, setUploading, askUnsavedChanges: prompts.askUnsavedChanges,
    askPassword: prompts.askPassword, setDocInfo, setPages, setCurrentPage, setZoom,
    bumpRenderKey: (reset) => setRenderKey((key) => (reset ? 0 : key + 1)),
    clearHighlights: () => setSearchHighlights([]),
    setTabs, setLoading, setFirstPagePreview, setRecentFiles, setCloudSource, refreshUndo,
    openCombine,
  });
  const pageActions = usePageActions({
    docInfo, currentPage, showToast, setDocInfo, setPages, setCurrentPage, bumpRenderKey: redraw, setLoading,
  });

  const documentActions = useDocumentActions({
    hasDocument: docInfo !== null, currentPage, showToast, setDocInfo, setPages, redraw, refreshUndo, setLoading,
  });

  useStartup({
    docInfo, renderKey, docs, showToast, setRecentFiles, setUndoState, refreshUndo, setCloudSource, setSaving,
    setUploading, bumpRenderKey: () => setRenderKey((key) => key + 1), askReplaceCloud: prompts.askReplaceCloud,
    startupFileSettled: () => setStartupSettled(true),
  });

  const comparison = useComparison(docInfo, currentPage, showToast);
  const pageCount = docInfo?.page_count ?? 0;
  const changePage = useCallback((index: number) => setCurrentPage(clampPage(index, pageCount)), [pageCount]);
  const changeZoom = useCallback((next: number) => setZoom(clampZoom(next)), []);
  // Nor does one stay on when a document that refuses it becomes active.
  const refusals = docInfo?.refusals;
  useEffect(() => {
    if (toolRefusal(tool, refusals)) setTool("select");
  }, [tool, refusals]);
  // A tool the file's permissions refuse is never taken up, whichever way it was asked for.
  const chooseTool = (next: string, message?: string) => {
    const refused = toolRefusal(next, docInfo?.refusals);
    if (refused) return showToast(refused, "error");
    setTool(next as Tool);
    if (message) showToast(message, "info");
  };

  const reviewDeps = {
    hasDocument: docInfo !== null, showToast, redraw, setLoading,
    confirm: (question: string) => window.confirm(question),
  };
  const scanDeps = {
    showToast, setLoading, showScanProgress: setScanProgress, install: (doc: DocInfo) => docs.activate(doc),
    addRecent: async (path: string, name: string) => {
      await api.addRecentFileEntry(path, name).catch(() => {});
      await docs.reloadRecent();
    },
  };
  // One callback per ribbon button and palette action; those in DIALOG_SLOTS open their dialog's slot.
  const callbacks: Record<string, () => void> = {
    ...Object.fromEntries(Object.entries(DIALOG_SLOTS).map(([callback, slot]) => [callback, () => openDialog(slot)])),
    onNew: () => void docs.newDocument(),
    onOpen: () => void docs.openWithDialog(),
    onSave: () => void docs.save(),
    onSaveAs: () => void docs.saveAs(),
    onClose: () => void docs.closeDocument(),
    onCloudSave: () => { if (docInfo && cloudSource) void docs.save(); },
    onUndo: () => void docs.undoOrRedo("undo"),
    onRedo: () => void docs.undoOrRedo("redo"),
    onMetadata: () => openDialog("properties"),
    onSignatureWizard: () => signatureWizard.open(),
    onRotatePage: () => void pageActions.rotatePage(),
    onRemovePage: () => void pageActions.removePage(),
    onMergeIntoCurrent: () => void pageActions.mergeIntoCurrent(),
    onMerge: () => {
      setCombinePaths([]);
      openDialog("combine");
    },
    onAddPage: () => openDialog(PAGE_DIALOG_SLOTS.insert),
    onOrganizePages: () => openDialog(PAGE_DIALOG_SLOTS.organize),
    onSplit: () => openDialog(PAGE_DIALOG_SLOTS.split),
    onExtractPages: () => openDialog(PAGE_DIALOG_SLOTS.extract),
    onPageLabels: () => openDialog(PAGE_DIALOG_SLOTS.labels),
    ...documentActions.callbacks,
    onShowComments: () => {
      setSidebarOpen(true);
      setCommentsTab(docInfo?.tab_id ?? null);
      setOpenCommentsSignal((n) => n + 1);
    },
    onExportReview: () => void exportReview(reviewDeps),
    onImportReview: () => void importReview(reviewDeps),
    onImportScans: () => void importScans(scanDeps),
    onScanFromDevice: () => void scanFromDevice(scanDeps),
    onMeasureDistance: () => chooseTool("measure", "Click two points to measure distance"),
    onMeasureArea: () => chooseTool("measureArea", "Drag a rectangle to measure area"),
    onForms: () => {
      tools.setFormFillMode(false);
      chooseTool("select");
      openDialog("formFields");
    },
    onAddFormField: () => {
      tools.setFormFillMode(false);
      closeDialog("formFields");
      chooseTool("formField", "Drag on the page to place the form field");
    },
    onFillForms: () => {
      const on = !tools.formFillMode;
      tools.setFormFillMode(on);
      if (on) {
        chooseTool("select");
        closeDialog("formFields");
      }
      void announceFillMode(on, showToast);
    },
    onCompare: () => void comparison.open(),
    onCloseCompare: comparison.close,
  };
  const callbacksRef = useRef(callbacks);
  callbacksRef.current = callbacks;

  const paletteActions = useMemo(() => buildActions(
    { hasDocument: docInfo !== null, ...undoState, recentFiles },
    {
      run: (id) => {
        if (id.startsWith("convert-")) return void documentActions.convert(id.slice("convert-".length));
        callbacksRef.current[PALETTE_CALLBACKS[id]]?.();
      },
      openRecent: (path) => void docs.openDocumentAtPath(path),
    },
  ), [docInfo, undoState, recentFiles, docs, documentActions]);

  // Keyboard shortcuts: mod+P in the capture phase before anything else, the rest after.
  const { clearSignatures } = tools;
  const keyState = useRef({ docInfo, tabs, docs, showToast, selectedSpan });
  keyState.current = { docInfo, tabs, docs, showToast, selectedSpan };
  useEffect(() => {
    const run = (action: ShortcutAction) => {
      const { docInfo: doc, docs: flows, showToast: toast } = keyState.current;
      const count = doc?.page_count ?? 0;
      const step = (delta: number) => setCurrentPage((page) => clampPage(page + delta, count));
      switch (action) {
        case "print": return openDialog("print");
        case "palette": return openDialog("palette");
        case "measure":
          setTool("measure");
          return toast("Click two points to measure distance", "info");
        case "open": return void flows.openWithDialog();
        case "new": return void flows.newDocument();
        case "nextTab": return void flows.cycleTabs(1);
        case "prevTab": return void flows.cycleTabs(-1);
        case "undo": return void flows.undoOrRedo("undo");
        case "redo": return void flows.undoOrRedo("redo");
        case "save": return void flows.save();
        case "saveAs": return void flows.saveAs();
        case "find": return openDialog("find");
        case "copy": return void copySpan(keyState.current.selectedSpan, toast);
        case "close": return void flows.closeDocument();
        case "nextPage": return step(1);
        case "prevPage": return step(-1);
        case "firstPage": return setCurrentPage(0);
        case "lastPage": return setCurrentPage(Math.max(0, count - 1));
        case "zoomIn": return setZoom((z) => clampZoom(z + ZOOM_STEP));
        case "zoomOut": return setZoom((z) => clampZoom(z - ZOOM_STEP));
        case "zoomReset": return setZoom(100);
        case "escape":
          clearSignatures();
          setTool("select");
          return closeDialog("find");
      }
    };
    const onCapture = (event: KeyboardEvent) => {
      if (!isPrintKey(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (keyState.current.docInfo) run("print");
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented) return;
      const { docInfo: doc, tabs: tabList } = keyState.current;
      const action = resolveShortcut(event, {
        hasDocument: doc !== null, inTextField: isTextField(event.target), tabCount: tabList.length,
      });
      if (!action) return;
      event.preventDefault();
      run(action);
    };
    window.addEventListener("keydown", onCapture, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onCapture, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [openDialog, closeDialog, clearSignatures]);

  const toggleCollapsed = () => {
    const next = !collapsed;
    setCollapsed(next);
    localStorage.setItem(COLLAPSED_KEY, next ? "1" : "0");
  };

  const openDialogNames = Object.entries(dialogs).filter(([, open]) => open).map(([name]) => name).join(" ");
  const overlays = (
    <>
      <CommandPalette open={dialogs.palette ?? false} onClose={() => closeDialog("palette")} actions={paletteActions} />
      {dialogs.properties && docInfo && <PropertiesDialog onClose={() => closeDialog("properties")} toast={showToast} />}
      {dialogs.auditLog && <AuditLogDialog onClose={() => closeDialog("auditLog")} onToast={showToast} />}
      <AiAssistantPanel open={dialogs.ai ?? false} onClose={() => closeDialog("ai")} onToast={showToast} />
      {dialogs.settings && <SettingsDialog onClose={() => closeDialog("settings")} onToast={showToast} />}
      {dialogs.updates && (
        <UpdateDialog onClose={() => closeDialog("updates")} onToast={showToast} preloaded={startupUpdate} />
      )}
      {dialogs.cloud && (
        <CloudBrowser onClose={() => closeDialog("cloud")} onToast={showToast}
          onOpenFile={(path) => void docs.openDocumentAtPath(path)}
          onOpenCloudFile={(provider, fileId, fileName) => void docs.openFromCloud(provider, fileId, fileName)}
          onOpenSettings={() => {
            closeDialog("cloud");
            openDialog("settings");
          }} />
      )}
      {dialogs.find && docInfo && (
        <FindReplaceDialog onClose={() => { closeDialog("find"); setSearchHighlights([]); }}
          onEscape={() => closeDialog("find")} onGoToPage={changePage} toast={showToast}
          onHighlights={setSearchHighlights} onRefresh={redraw} />
      )}
      <ConvertDialogs open={dialogs} toast={showToast} hasDocument={docInfo !== null} combinePaths={combinePaths}
        openFile={(path) => void docs.openDocumentAtPath(path)} close={(slot) => {
          closeDialog(slot);
          if (slot === "combine") setCombinePaths([]);
        }} />
      <ScanProgressNote progress={scanProgress} />
      {prompts.view}
    </>
  );

  if (!docInfo) {
    return (
      <div className="h-full" data-open-dialogs={openDialogNames} data-tool={tool}>
        {startupSettled ? (
          <WelcomeScreen recentFiles={recentFiles} onOpen={() => void docs.openWithDialog()}
            onNew={() => void docs.newDocument()} onOpenRecent={(path) => void docs.openDocumentAtPath(path)} />
        ) : (
          <div data-testid="starting" className="h-full bg-[#e3e6e8]" />
        )}
        {overlays}
        <ToastStack toasts={toasts} placement="welcome" onDismiss={dismissToast} />
      </div>
    );
  }

  const activeTab = tabs.find((tab) => tab.is_active);
  const ribbonState: RibbonState = {
    hasDocument: true, pageCount: docInfo.page_count || pages.length, tool, ...undoState,
    cloudSaveEnabled: cloudSource !== null, compareActive: comparison.compareDoc !== null,
    formFillActive: tools.formFillMode,
    showFormsDialogActive: dialogs.formFields ?? false, refusals: docInfo.refusals,
  };
  const statusMessage = uploading ? "Uploading to Google Drive…" : saving ? "Saving…"
    : scanProgress ? scanProgressText(scanProgress) : null;
  return (
    <div className="flex h-full flex-col" data-open-dialogs={openDialogNames} data-tool={tool}
      data-field-rect={tools.fieldRect?.join(",")} data-search-highlights={searchHighlights.length}
      data-can-undo={undoState.canUndo} data-can-redo={undoState.canRedo}>
      <header className="relative flex h-7 items-center bg-frame px-3 text-xs text-gray-200">
        <span className="mr-2 h-2.5 w-2.5 rounded-full bg-accent" />
        <span className="font-medium">Velora</span>
        {docInfo.file_path && (
          <span data-testid="title-file" className="absolute left-1/2 -translate-x-1/2">
            {baseName(docInfo.file_path)} — Velora
          </span>
        )}
      </header>
      <TabStrip tabs={tabs} onSwitch={(id) => void docs.switchTab(id)} onClose={(id) => void docs.closeTab(id)} />
      <Ribbon state={ribbonState} callbacks={callbacks} onToolChange={(next) => chooseTool(next)}
        onConvert={(format) => void documentActions.convert(format)} font={font} collapsed={collapsed} onToggleCollapsed={toggleCollapsed} />
      <main className="flex min-h-0 flex-1">
        {sidebarOpen && (
          <Sidebar pageCount={docInfo.page_count} currentPage={currentPage} renderKey={renderKey}
            onPageSelect={changePage} onMovePage={(from, to) => void pageActions.movePage(from, to)}
            onToast={showToast} openCommentsSignal={commentsTab === activeTabId ? openCommentsSignal : 0} onOpenSignatures={() => openDialog("signatures")}
            onOpenComment={(comment) => {
              changePage(comment.page_index);
              const { page_index: page, obj_id, obj_gen, x1, y1, x2, y2, contents, author, annot_type } = comment;
              tools.setFocusedComment({ page, obj_id, obj_gen, x1, y1, x2, y2, contents, author, annot_type });
            }} />
        )}
        <ComparePanes comparison={comparison} filePath={docInfo.file_path} currentPage={currentPage}
          pageCount={docInfo.page_count} zoom={zoom} onPageChange={changePage} pageView={
            <PageView currentPage={currentPage} zoom={zoom} tool={tool} pageCount={docInfo.page_count}
              onPageChange={changePage} onZoomChange={changeZoom} externalRenderKey={renderKey}
              firstPagePreview={firstPagePreview} onToast={showToast} tools={{
                stamp: tools.stamp, onStampChange: tools.setStampId, onToolChange: (next) => chooseTool(next),
                pendingImageSignature: tools.pending.image, pendingDigitalSignature: tools.pending.digital !== null,
                onPlaceSignature: (x, y, width, height) => void placeSignature({
                  pending: tools.pending, currentPage, toast: showToast, redraw, setLoading, setDocInfo,
                  endDigital: () => {
                    tools.setPending((p) => ({ ...p, digital: null }));
                    setTool("select");
                  },
                }, x, y, width, height),
                onClearSignature: () => {
                  tools.clearSignatures();
                  setTool("select");
                },
                onPlaceFormField: (x1, y1, x2, y2) => {
                  tools.setFieldRect([x1, y1, x2, y2]);
                  openDialog("addFormField");
                },
                onDocumentModified: redraw, searchHighlights, focusedComment: tools.focusedComment,
                onClearFocusedComment: () => tools.setFocusedComment(null), formFillMode: tools.formFillMode,
                onFormFieldChange: redraw, tabId: docInfo.tab_id ?? "", newText: font.newText, selectedSpan,
                onSpanSelect: setSelectedSpan,
              }} />
          } />
      </main>
      <StatusBar docInfo={docInfo} dirty={activeTab?.dirty ?? false} currentPage={currentPage} zoom={zoom}
        sidebarOpen={sidebarOpen} onToggleSidebar={() => {
          if (sidebarOpen) setOpenCommentsSignal(0);
          setSidebarOpen(!sidebarOpen);
        }}
        onPageChange={changePage} onZoomChange={changeZoom} loading={loading || saving || uploading}
        statusMessage={statusMessage} />
      <PageDialogs open={dialogs} close={closeDialog} docInfo={docInfo} currentPage={currentPage} renderKey={renderKey}
        toast={showToast} actions={pageActions} redraw={redraw} />
      <DocumentDialogs open={dialogs} close={closeDialog} docInfo={docInfo} currentPage={currentPage} toast={showToast}
        askPassword={prompts.askPassword} actions={documentActions} redraw={redraw} />
      {dialogs.formFields && <FormFieldsDialog onClose={() => closeDialog("formFields")} toast={showToast} />}
      {dialogs.addFormField && (
        <AddFormFieldDialog pageIndex={currentPage} rect={tools.fieldRect} onDone={redraw} onToast={showToast}
          onClose={() => {
            closeDialog("addFormField");
            tools.setFieldRect(null);
            setTool("select");
          }} />
      )}
      {dialogs.bookmarks && (
        <BookmarksDialog onClose={() => closeDialog("bookmarks")} toast={showToast} onGoToPage={changePage}
          currentPage={currentPage} />
      )}
      {dialogs.signSend && (
        <SignAndSendDialog onClose={() => closeDialog("signSend")} onToast={showToast} onSignFirst={signFirst}
          defaultFileName={signedCopyName(docInfo.file_path)} />
      )}
      {dialogs.pdfa && <PdfADialog onClose={() => closeDialog("pdfa")} toast={showToast} />}
      {dialogs.print && <PrintDialog pageCount={docInfo.page_count} currentPage={currentPage} pages={pages}
        onClose={() => closeDialog("print")} toast={showToast} />}
      <OcrDialogs open={dialogs} close={closeDialog} openSlot={openDialog} toast={showToast} redraw={redraw}
        setBusy={setLoading} chooseTextTool={() => setTool("text")} />
      <SignatureDialogs open={dialogs} close={closeDialog} wizard={signatureWizard} pageCount={docInfo.page_count}
        currentPage={currentPage} toast={showToast} startPlacement={(pending, message) => {
          tools.setPending(pending);
          chooseTool("signature", message);
        }} />
      <AccessibilityDialog open={dialogs.accessibility ?? false} onClose={() => closeDialog("accessibility")}
        onToast={showToast} />
      {overlays}
      <ToastStack toasts={toasts} placement="workspace" onDismiss={dismissToast} />
    </div>
  );
}

// The root's entries for the ribbon buttons and palette actions that open a
// dialog slot in the root's state, where that dialog mounts.
export const DIALOG_SLOTS: Record<string, string> = {
  onSaveWebpage: "webpage", onPrint: "print", onEncrypt: "security", onCloudOpen: "cloud", onSettings: "settings",
  onCheckUpdates: "updates", onSearch: "find", onBatchConvert: "batch", onCompress: "compress",
  onOptimize: "optimize", onPdfA: "pdfa", onBookmarks: "bookmarks", onOcr: "ocr",
  onBatchOcr: "batchOcr",
  onAccessibility: "accessibility",
  onHeaderFooter: "headerFooter", onWatermark: "watermark", onBatesNumbers: "bates",
  onForms: "formFields", onAddFormField: "addFormField", onFillForms: "fillForms",
  onSignatureWizard: "signatureWizard", onSignatures: "signatures", onSignSend: "signSend", onAuditLog: "auditLog",
  onAiAssistant: "ai",
};

/** Palette ids that run a ribbon callback of the same meaning. */
export const PALETTE_CALLBACKS: Record<string, string> = {
  open: "onOpen", new: "onNew", "import-scan": "onImportScans", "save-webpage": "onSaveWebpage",
  "scan-device": "onScanFromDevice", settings: "onSettings", "check-updates": "onCheckUpdates",
  "audit-log": "onAuditLog", "cloud-open": "onCloudOpen", "export-review": "onExportReview",
  "import-review": "onImportReview", "show-comments": "onShowComments", save: "onSave", "save-as": "onSaveAs",
  search: "onSearch", ocr: "onOcr", compare: "onCompare", flatten: "onFlatten", "sign-send": "onSignSend",
  ai: "onAiAssistant", accessibility: "onAccessibility", measure: "onMeasureDistance",
  "measure-area": "onMeasureArea", print: "onPrint", undo: "onUndo", redo: "onRedo",
};

/**
 * The dialogs that live without a document: the others belong to the
 * document they were opened over and close when another one becomes active.
 */
export const DOCUMENT_FREE_DIALOGS = new Set([
  "palette", "auditLog", "ai", "settings", "updates", "cloud", "combine", "webpage",
]);

/** The open flags kept when the active document changes. */
export function dialogsForNewDocument(open: Record<string, boolean>): Record<string, boolean> {
  return Object.fromEntries(Object.entries(open).filter(([name, shown]) => shown && DOCUMENT_FREE_DIALOGS.has(name)));
}

// The ribbon's tabs, groups and buttons as data, with their enable, active and
// visibility rules as functions of the root's state. The component draws
// this; the table test reads it.

export const RIBBON_TABS = ["File", "Home", "Convert", "Review", "Page Layout", "Forms", "Protect", "AI"] as const;
export type RibbonTab = (typeof RIBBON_TABS)[number];

export interface RibbonState {
  hasDocument: boolean;
  pageCount: number;
  tool: string;
  canUndo: boolean;
  canRedo: boolean;
  cloudSaveEnabled: boolean;
  compareActive: boolean;
  formFillActive: boolean;
  showFormsDialogActive: boolean;
  /** What the file's permissions refuse, by permission key, with the refusal text. */
  refusals?: Record<string, string>;
}

/**
 * The permission each page tool's commands need: a tool the file's
 * permissions refuse is disabled, its tooltip the refusal.
 */
export const TOOL_PERMISSIONS: Record<string, string> = {
  insertText: "modify", text: "modify", insertImage: "modify", redact: "modify", formField: "modify",
  signature: "modify", link: "annotate", highlight: "annotate", underline: "annotate", strikeout: "annotate",
  note: "annotate", stamp: "annotate",
};

/** Why the file refuses this tool, or null when it may be used. */
export function toolRefusal(tool: string, refusals: Record<string, string> | undefined): string | null {
  const needed = TOOL_PERMISSIONS[tool];
  return (needed && refusals?.[needed]) || null;
}

/** What a button asks of the root: a named callback, a tool, or a conversion. */
export type RibbonAction =
  | { callback: string }
  | { tool: string }
  | { convert: string };

export interface RibbonButton {
  label: string;
  icon: string;
  color?: string;
  small?: boolean;
  action: RibbonAction;
  enabled?: (s: RibbonState) => boolean;
  active?: (s: RibbonState) => boolean;
  visible?: (s: RibbonState) => boolean;
  tooltip?: string | ((s: RibbonState) => string);
  separatorAfter?: boolean;
}

export interface RibbonGroup {
  caption: string;
  buttons: RibbonButton[];
  /** The Font group's selectors and toggles instead of buttons. */
  font?: boolean;
  visible?: (s: RibbonState) => boolean;
}

const doc = (s: RibbonState) => s.hasDocument;
const toolIs = (tool: string) => (s: RibbonState) => s.tool === tool;
const WEBPAGE_TIP = "Save webpage as PDF";

const call = (label: string, icon: string, callback: string, extra: Partial<RibbonButton> = {}): RibbonButton =>
  ({ label, icon, action: { callback }, ...extra });
const docCall = (label: string, icon: string, callback: string, extra: Partial<RibbonButton> = {}) =>
  call(label, icon, callback, { enabled: doc, ...extra });
const toolButton = (label: string, icon: string, tool: string, extra: Partial<RibbonButton> = {}): RibbonButton =>
  ({ label, icon, action: { tool }, active: toolIs(tool), ...extra });
const convert = (label: string, icon: string, format: string, extra: Partial<RibbonButton> = {}): RibbonButton =>
  ({ label, icon, action: { convert: format }, enabled: doc, ...extra });

const CLOUD: RibbonGroup = {
  caption: "Cloud",
  buttons: [
    call("Open Drive", "folder", "onCloudOpen"),
    call("Save to Cloud", "upload", "onCloudSave", {
      color: "blue",
      enabled: (s) => s.cloudSaveEnabled,
      tooltip: (s) => (s.cloudSaveEnabled
        ? "Upload changes to Google Drive" : "Open a PDF from Google Drive first (File → Open Cloud)"),
    }),
  ],
};

const FONT_TOOLS = new Set(["insertText", "text", "select"]);

export const RIBBON: Record<RibbonTab, RibbonGroup[]> = {
  File: [
    {
      caption: "Document",
      buttons: [
        call("New", "file-plus", "onNew"),
        call("Open", "folder", "onOpen"),
        call("Webpage", "globe", "onSaveWebpage", { tooltip: WEBPAGE_TIP, separatorAfter: true }),
        docCall("Save", "save", "onSave"),
        docCall("Save As", "download", "onSaveAs", { separatorAfter: true }),
        docCall("Close", "x", "onClose", { separatorAfter: true }),
        docCall("Print", "printer", "onPrint"),
      ],
    },
    { caption: "Info", buttons: [docCall("Metadata", "file-text", "onMetadata"), docCall("Security", "shield", "onEncrypt")] },
    CLOUD,
    {
      caption: "Application",
      buttons: [call("Settings", "info", "onSettings"), call("Check for Updates", "download", "onCheckUpdates")],
    },
  ],
  Home: [
    CLOUD,
    {
      caption: "Undo",
      buttons: [
        call("Undo", "rotate-ccw", "onUndo", { enabled: (s) => s.hasDocument && s.canUndo }),
        call("Redo", "rotate-cw", "onRedo", { enabled: (s) => s.hasDocument && s.canRedo }),
      ],
    },
    {
      caption: "Tools",
      buttons: [
        toolButton("Select", "mouse-pointer", "select"),
        toolButton("Hand", "hand", "hand"),
        docCall("Find", "search", "onSearch", { small: true }),
        docCall("Rotate", "rotate-cw", "onRotatePage", { small: true }),
      ],
    },
    {
      caption: "Edit",
      buttons: [
        toolButton("Type Text", "type", "insertText"),
        toolButton("Edit Object", "edit-3", "text"),
        toolButton("Insert Image", "image", "insertImage", { enabled: doc }),
        toolButton("Add Link", "link", "link", { enabled: doc }),
      ],
    },
    { caption: "Font", buttons: [], font: true, visible: (s) => FONT_TOOLS.has(s.tool) },
    {
      caption: "Convert",
      buttons: [
        convert("To Word", "file-text", "docx", { color: "blue" }),
        convert("To Excel", "layout", "xlsx", { color: "green" }),
        convert("To Image", "image", "png", { small: true }),
        convert("To HTML", "layers", "html", { small: true }),
        convert("To Text", "file-text", "txt", { small: true }),
        convert("To CSV", "file-text", "csv", { small: true }),
        call("Batch", "copy", "onBatchConvert"),
      ],
    },
    { caption: "Markup", buttons: [toolButton("Highlight", "highlighter", "highlight", { color: "yellow" })] },
    {
      caption: "Create",
      buttons: [
        call("Combine", "file-plus", "onMerge"),
        docCall("Merge into Current", "layers", "onMergeIntoCurrent"),
        call("From Webpage", "globe", "onSaveWebpage", { color: "blue", tooltip: WEBPAGE_TIP }),
        docCall("Compress", "scissors", "onCompress", { color: "green" }),
      ],
    },
  ],
  Convert: [
    {
      caption: "Export Document",
      buttons: [
        convert("To Word", "file-text", "docx", { color: "blue" }),
        convert("To Excel", "layout", "xlsx", { color: "green" }),
        docCall("Tables (Page)", "layout", "onExportPageTables", { color: "darkgreen" }),
        convert("To PPT", "layers", "pptx", { color: "red" }),
        convert("To HTML", "layers", "html", { color: "orange", separatorAfter: true }),
        docCall("Extract Text", "file-text", "onExtractText"),
      ],
    },
    {
      caption: "Text & Data",
      buttons: [
        convert("To Text", "file-text", "txt"),
        convert("To Markdown", "file-text", "md"),
        convert("To CSV", "layout", "csv", { color: "green" }),
        convert("To RTF", "file-text", "rtf", { color: "purple" }),
        convert("To JSON", "file-text", "json", { color: "yellow" }),
        convert("To OFD", "file-text", "ofd", { color: "indigo" }),
      ],
    },
    {
      caption: "Batch",
      buttons: [
        call("Batch Convert", "copy", "onBatchConvert", { color: "blue" }),
        call("From Webpage", "globe", "onSaveWebpage", { color: "blue", tooltip: WEBPAGE_TIP }),
      ],
    },
    {
      caption: "Optimization",
      buttons: [
        docCall("Compress PDF", "scissors", "onCompress", { color: "green" }),
        docCall("Optimize", "clipboard", "onOptimize"),
        docCall("Check PDF/A", "check-square", "onPdfA"),
      ],
    },
  ],
  Review: [
    {
      caption: "Markup",
      buttons: [
        toolButton("Highlight", "highlighter", "highlight", { color: "yellow" }),
        toolButton("Underline", "minus", "underline", { color: "green" }),
        toolButton("Strikeout", "minus", "strikeout", { color: "red" }),
        toolButton("Add Note", "edit-3", "note", { color: "orange" }),
        toolButton("Stamp", "check-square", "stamp", { color: "blue" }),
      ],
    },
    { caption: "Bookmarks", buttons: [docCall("Bookmarks", "layers", "onBookmarks")] },
    { caption: "Search", buttons: [docCall("Search", "search", "onSearch")] },
    {
      caption: "Document",
      buttons: [
        docCall("OCR", "search", "onOcr", { color: "indigo" }),
        call("Batch OCR", "copy", "onBatchOcr", { color: "indigo" }),
        call("Import Scan", "upload", "onImportScans"),
        call("Scan Device", "image", "onScanFromDevice"),
        docCall("Accessibility", "shield", "onAccessibility"),
      ],
    },
    {
      caption: "Measure",
      buttons: [
        docCall("Distance", "pen-tool", "onMeasureDistance", { color: "blue", active: toolIs("measure") }),
        docCall("Area", "layout", "onMeasureArea", { color: "blue", active: toolIs("measureArea") }),
      ],
    },
    {
      caption: "Collaboration",
      buttons: [
        docCall("Export Review", "upload", "onExportReview", { color: "indigo" }),
        docCall("Import Review", "download", "onImportReview", { color: "indigo" }),
      ],
    },
    {
      caption: "Compare",
      buttons: [
        docCall("Compare", "columns", "onCompare", { color: "purple" }),
        call("Close Compare", "x", "onCloseCompare", { color: "red", visible: (s) => s.compareActive }),
      ],
    },
  ],
  "Page Layout": [
    {
      caption: "Pages",
      buttons: [
        docCall("Organize", "layout", "onOrganizePages", { color: "indigo" }),
        call("Split", "copy", "onSplit", { color: "indigo", enabled: (s) => s.hasDocument && s.pageCount >= 2 }),
        docCall("Insert", "file-plus", "onAddPage"),
        docCall("Rotate", "rotate-cw", "onRotatePage"),
        docCall("Delete", "trash-2", "onRemovePage"),
        docCall("Extract", "folder", "onExtractPages"),
      ],
    },
    {
      caption: "Page Marks",
      buttons: [
        docCall("Header & Footer", "type", "onHeaderFooter"),
        docCall("Watermark", "type", "onWatermark"),
        docCall("Bates Numbers", "list", "onBatesNumbers"),
        docCall("Page Labels", "list", "onPageLabels"),
      ],
    },
  ],
  Forms: [
    {
      caption: "Interact",
      buttons: [
        docCall("Fields", "check-square", "onForms", { active: (s) => s.showFormsDialogActive }),
        docCall("Add Field", "edit-3", "onAddFormField", { active: toolIs("formField") }),
        docCall("Fill Forms", "edit-3", "onFillForms", { active: (s) => s.formFillActive }),
      ],
    },
    {
      caption: "Signatures",
      buttons: [
        docCall("Signature Wizard", "pen-tool", "onSignatureWizard", { color: "indigo" }),
        docCall("View Signatures", "shield", "onSignatures"),
        docCall("Sign & Send", "upload", "onSignSend", { color: "darkindigo" }),
      ],
    },
  ],
  Protect: [
    {
      caption: "Security",
      buttons: [docCall("Security Setup", "shield", "onEncrypt"), docCall("Metadata", "check-square", "onMetadata")],
    },
    { caption: "Redaction", buttons: [toolButton("Mark Redaction", "scissors", "redact", { color: "red" })] },
    { caption: "Compliance", buttons: [call("Audit Log", "clipboard", "onAuditLog", { color: "slate" })] },
    { caption: "Finalize", buttons: [docCall("Flatten PDF", "layers", "onFlatten", { color: "orange" })] },
  ],
  AI: [{ caption: "AI Assistant", buttons: [call("AI Assistant", "sparkles", "onAiAssistant", { color: "purple" })] }],
};

/** A button as it shows in a state: visible, enabled, active and its tooltip. */
export function buttonLook(button: RibbonButton, state: RibbonState) {
  const tip = typeof button.tooltip === "function" ? button.tooltip(state) : button.tooltip;
  const refused = "tool" in button.action ? toolRefusal(button.action.tool, state.refusals) : null;
  return {
    visible: button.visible ? button.visible(state) : true,
    enabled: !refused && (button.enabled ? button.enabled(state) : true),
    active: button.active ? button.active(state) : false,
    tooltip: refused ?? tip,
  };
}

export function groupVisible(group: RibbonGroup, state: RibbonState): boolean {
  return group.visible ? group.visible(state) : true;
}

export const FONT_FAMILIES = ["Helvetica", "Times", "Courier"];
export const FONT_SIZES = [8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72];

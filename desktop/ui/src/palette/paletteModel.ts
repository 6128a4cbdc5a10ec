// The command palette's action list and its filter, as pure functions: the
// root hands over the state and one runner per action id.
import type { RecentEntry } from "../api/types";

export interface PaletteAction {
  id: string;
  label: string;
  keywords?: string;
  shortcut?: string;
  disabled?: boolean;
  run: () => void;
}

type Row = [id: string, label: string, keywords: string, shortcut?: string];

const ALWAYS: Row[] = [
  ["open", "Open PDF…", "file browse", "⌘O"],
  ["new", "New Document", "blank", "⌘N"],
  ["import-scan", "Import Scans as PDF…", "camera scan image"],
  ["save-webpage", "Save Webpage as PDF…", "url html web browser capture chrome edge"],
  ["scan-device", "Scan from Device…", "twain wia scanner camera"],
  ["settings", "Settings…", "sync ocr paddle cloud azure"],
  ["check-updates", "Check for Updates…", "ota update version download"],
  ["audit-log", "Audit Log…", "compliance signature redact"],
  ["cloud-open", "Open from Google Drive…", "google drive oauth sign in cloud"],
  ["export-review", "Export Review Package…", "collaboration comments annotations"],
  ["import-review", "Import Review Package…", "collaboration comments merge"],
  ["show-comments", "Show Comments", "notes sticky annotate review"],
];

const CONVERSIONS: [format: string, label: string, keywords: string][] = [
  ["docx", "Word", "export docx word"],
  ["xlsx", "Excel", "export xlsx spreadsheet"],
  ["pptx", "PowerPoint", "export pptx slides"],
  ["html", "HTML", "export html web"],
  ["png", "Image (PNG)", "export png image"],
  ["txt", "Text", "export txt plain text"],
  ["md", "Markdown", "export md markdown"],
  ["csv", "CSV", "export csv data"],
  ["rtf", "RTF", "export rtf rich text"],
  ["json", "JSON", "export json data"],
  ["ofd", "OFD", "export ofd"],
];

const WITH_DOCUMENT: Row[] = [
  ["save", "Save", "write disk", "⌘S"],
  ["save-as", "Save As…", "export copy", "⌘⇧S"],
  ["search", "Find & Replace", "find text", "⌘F"],
  ["ocr", "Run OCR…", "scan searchable"],
  ["compare", "Compare Documents…", "diff side by side"],
  ["flatten", "Flatten PDF", "merge annotations forms"],
  ["sign-send", "Sign & Send…", "email export signed"],
  ["ai", "AI Assistant…", "chat summarize"],
  ["accessibility", "Accessibility Check…", "pdf ua tagged"],
  ["measure", "Measure Distance", "ruler length", "⌘⇧M"],
  ["measure-area", "Measure Area", "rectangle square"],
  ["print", "Print…", "printer", "⌘P"],
  ...CONVERSIONS.map(([format, label, keywords]): Row => [`convert-${format}`, `Convert to ${label}`, keywords]),
];

export interface PaletteState {
  hasDocument: boolean;
  canUndo: boolean;
  canRedo: boolean;
  recentFiles: RecentEntry[];
}

export interface PaletteRunners {
  /** Runs the action of a fixed id. */
  run: (id: string) => void;
  openRecent: (path: string) => void;
}

/** The palette's list in its fixed order, rebuilt from the state. */
export function buildActions(state: PaletteState, runners: PaletteRunners): PaletteAction[] {
  const fixed = ([id, label, keywords, shortcut]: Row): PaletteAction =>
    ({ id, label, keywords, shortcut, run: () => runners.run(id) });
  const recent = state.recentFiles.map((entry): PaletteAction => ({
    id: `recent-${entry.path}`, label: `Open Recent: ${entry.name}`, keywords: `recent open ${entry.path}`,
    run: () => runners.openRecent(entry.path),
  }));
  const list = [...ALWAYS.map(fixed), ...recent];
  if (!state.hasDocument) return list;
  return [
    ...list,
    ...WITH_DOCUMENT.map(fixed),
    { ...fixed(["undo", "Undo", "revert", "⌘Z"]), disabled: !state.canUndo },
    { ...fixed(["redo", "Redo", "repeat", "⌘Y"]), disabled: !state.canRedo },
  ];
}

/** The enabled actions whose label, keywords and shortcut contain the trimmed, lower-cased query. */
export function filterActions(actions: PaletteAction[], query: string): PaletteAction[] {
  const wanted = query.trim().toLowerCase();
  return actions.filter((action) => {
    if (action.disabled) return false;
    if (!wanted) return true;
    return [action.label, action.keywords ?? "", action.shortcut ?? ""].join(" ").toLowerCase().includes(wanted);
  });
}

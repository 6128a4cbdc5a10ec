// The window-wide keyboard shortcut table of the application root, as a pure
// function from a key press and the state it depends on to the action it asks
// for. The root's listeners carry the action out.

export type ShortcutAction =
  | "print" | "palette" | "measure" | "open" | "new" | "nextTab" | "prevTab" | "undo" | "redo"
  | "save" | "saveAs" | "find" | "copy" | "close" | "nextPage" | "prevPage" | "firstPage"
  | "lastPage" | "zoomIn" | "zoomOut" | "zoomReset" | "escape";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface ShortcutContext {
  hasDocument: boolean;
  inTextField: boolean;
  tabCount: number;
}

export const ZOOM_MIN = 25;
export const ZOOM_MAX = 500;
export const ZOOM_STEP = 25;

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(zoom)));
}

export function clampPage(page: number, pageCount: number): number {
  return Math.max(0, Math.min(page, pageCount - 1));
}

/** The index of the tab to switch to, wrapping around the tab-strip order. */
export function cycleTab(activeIndex: number, tabCount: number, step: 1 | -1): number {
  return (activeIndex + step + tabCount) % tabCount;
}

/** mod+P is taken before any other handler, with or without a document. */
export function isPrintKey(press: KeyPress): boolean {
  return (press.ctrlKey || press.metaKey) && !press.shiftKey && !press.altKey && press.key.toLowerCase() === "p";
}

function modShortcut(key: string, shift: boolean, ctx: ShortcutContext): ShortcutAction | null {
  const doc = ctx.hasDocument;
  const outsideField = doc && !ctx.inTextField;
  switch (key) {
    case "p": return shift ? "palette" : doc ? "print" : null;
    case "m": return shift && doc ? "measure" : null;
    case "o": return "open";
    case "n": return "new";
    case "tab": return ctx.tabCount >= 2 ? (shift ? "prevTab" : "nextTab") : null;
    case "z": return outsideField ? (shift ? "redo" : "undo") : null;
    case "y": return outsideField ? "redo" : null;
    case "s": return doc ? (shift ? "saveAs" : "save") : null;
    case "f": return doc ? "find" : null;
    case "c": return outsideField ? "copy" : null;
    case "w": return doc ? "close" : null;
    case "home": return doc ? "firstPage" : null;
    case "end": return doc ? "lastPage" : null;
    case "=": case "+": return doc ? "zoomIn" : null;
    case "-": return doc ? "zoomOut" : null;
    case "0": return doc ? "zoomReset" : null;
    default: return null;
  }
}

function plainShortcut(key: string, ctx: ShortcutContext): ShortcutAction | null {
  if (!ctx.hasDocument) return null;
  switch (key) {
    case "pagedown": return "nextPage";
    case "pageup": return "prevPage";
    case "escape": return "escape";
    default: return null;
  }
}

/** The action a key press asks for, or null when the press is not a shortcut here. */
export function resolveShortcut(press: KeyPress, ctx: ShortcutContext): ShortcutAction | null {
  if (press.altKey) return null;
  const key = press.key.toLowerCase();
  return press.ctrlKey || press.metaKey ? modShortcut(key, press.shiftKey, ctx) : plainShortcut(key, ctx);
}

/** An input, a text area, a select box or any editable element. */
export function isTextField(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== "string") return false;
  const element = target as HTMLElement;
  const tag = element.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || element.isContentEditable;
}

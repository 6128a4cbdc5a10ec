// Line edits staged in the text tool, kept per document (tab id) and keyed by
// page and line, so an edit is only ever committed into the document it was
// made in; and the commit of those of one page or of all, with its report.
import { commitLineEdits, getDocInfo } from "../../api/commands";
import { errorText } from "../../api/helpers";
import type { LineEditPayload, TextLineInfo } from "../../api/types";
import type { ToastType } from "../../app/toasts";

export interface StagedEdit {
  page: number;
  line: TextLineInfo;
  text: string;
}

export type FitMode = "reflow" | "lineLock";

const byTab = new Map<string, Map<string, StagedEdit>>();

export const editKey = (page: number, line: Pick<TextLineInfo, "line_index">) => `${page}:${line.line_index}`;

export function stagedOf(tab: string): Map<string, StagedEdit> {
  let edits = byTab.get(tab);
  if (!edits) byTab.set(tab, (edits = new Map()));
  return edits;
}

/** Stages the text for the line, replacing an earlier edit of it. */
export function stage(tab: string, page: number, line: TextLineInfo, text: string): void {
  stagedOf(tab).set(editKey(page, line), { page, line, text });
}

export function payloadOf(edit: StagedEdit, mode: FitMode): LineEditPayload {
  const { line } = edit;
  return {
    old_text: line.text, new_text: edit.text, font_name: line.font_name, font_size: line.raw_font_size,
    raw_x: line.raw_x, raw_y: line.raw_y, color: line.color, display_x: line.x, display_y: line.y,
    display_w: line.width, display_h: line.height, mode,
  };
}

export interface CommitOutcome {
  applied: number;
  notApplied: number;
  message: string | null;
  type: ToastType;
}

/**
 * Commits the tab's staged edits (of one page, or all when page is null):
 * one call per page; edits of a page that applied nothing or failed stay.
 * Nothing is sent unless the backend's active document is that tab's.
 */
export async function commitStaged(tab: string, page: number | null, mode: FitMode): Promise<CommitOutcome> {
  const edits = stagedOf(tab);
  const pages = new Map<number, [string, StagedEdit][]>();
  for (const entry of edits) {
    if (page !== null && entry[1].page !== page) continue;
    const list = pages.get(entry[1].page) ?? [];
    list.push(entry);
    pages.set(entry[1].page, list);
  }
  let applied = 0;
  let notApplied = 0;
  let failure: string | null = null;
  // The backend edits its active document: only that tab's edits may go.
  if (pages.size && (await getDocInfo().catch(() => null))?.tab_id !== tab) {
    return { applied, notApplied, message: null, type: "info" };
  }
  for (const [index, list] of pages) {
    try {
      const count = await commitLineEdits(index, list.map(([, edit]) => payloadOf(edit, mode)), mode);
      if (count > 0) {
        applied += count;
        list.forEach(([key]) => edits.delete(key));
      } else {
        notApplied += list.length;
      }
    } catch (error) {
      failure ??= errorText(error);
      notApplied += list.length;
    }
  }
  if (pages.size === 0) return { applied, notApplied, message: null, type: "info" };
  return { applied, notApplied, ...commitReport(applied, notApplied, failure) };
}

function commitReport(applied: number, notApplied: number, failure: string | null): { message: string; type: ToastType } {
  if (failure !== null) return { message: `Commit failed: ${failure}`, type: "error" };
  if (notApplied > 0 && applied === 0) {
    return { message: "Could not apply edits — text may have changed. Try re-entering edit mode.", type: "error" };
  }
  if (notApplied > 0) return { message: `Committed ${applied} edit(s); ${notApplied} could not be applied`, type: "info" };
  return { message: `Committed ${applied} edit(s)`, type: "success" };
}

/** Forgets a closed document's edits. */
export function dropStaged(tab: string): void {
  byTab.delete(tab);
}

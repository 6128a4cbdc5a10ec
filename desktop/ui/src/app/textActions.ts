// The root's side of the text tools: the selected run restyled from the Font
// group (blanked, then written again in the new standard font, one undo step
// taken back whole when a step fails), and the run copied by mod+C.
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import type { TextSpanInfo } from "../api/types";
import { standardFontName } from "../page/text/fontNames";
import type { ShowToast } from "./toasts";

export interface NewStyle {
  family: string;
  bold: boolean;
  italic: boolean;
  underline: boolean;
  size: number;
}

export async function reformatSpan(span: TextSpanInfo, style: NewStyle, page: number, toast: ShowToast,
  done: () => void): Promise<void> {
  const edits: (() => Promise<unknown>)[] = [
    () => api.editText(page, span.text, "", span.x, span.y, span.width, span.height, span.font_size, span.font_name,
      span.color, span.raw_x, span.raw_y, span.raw_font_size),
    () => api.insertTextAt(page, span.x, span.y, span.text, style.size, 9999, span.color,
      standardFontName(style.family, style.bold, style.italic)),
  ];
  if (style.underline) {
    edits.push(() => api.addUnderlineAnnotation(page, span.x, span.y - 2,
      span.x + span.text.length * style.size * 0.5, span.y - 2 + style.size));
  }
  try {
    await api.withUndoGroupOrNone(edits);
    toast("Text reformatted", "success");
    done();
  } catch (error) {
    toast(`Reformat failed: ${errorText(error)}`, "error");
  }
}

/** Copies the selected run's text; nothing selected copies nothing. */
export async function copySpan(span: TextSpanInfo | null, toast: ShowToast,
  write: (text: string) => Promise<void> = (text) => navigator.clipboard.writeText(text)): Promise<void> {
  if (!span) return;
  try {
    await write(span.text);
    toast("Text copied", "info");
  } catch {
    toast("Failed to copy text", "error");
  }
}

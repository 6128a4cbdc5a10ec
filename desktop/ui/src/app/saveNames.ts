// What a save dialog proposes: the document's own name with the output's
// extension, in the document's own folder; a document without a file takes
// its title, and only one without either is called "document".
import type { DocInfo } from "../api/types";

/** Characters no file name may hold on the systems the program runs on. */
const UNSAFE = /[\\/:*?"<>|\u0000-\u001f]/g;

function stem(name: string): string {
  return name.replace(/\.pdf$/i, "");
}

/** "/home/a/report.pdf" with "docx" gives "/home/a/report.docx"; a title "Draft" gives "Draft.docx". */
export function proposedSavePath(doc: Pick<DocInfo, "file_path" | "title"> | null, extension: string): string {
  const path = doc?.file_path;
  if (path) {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1;
    const name = stem(path.slice(cut));
    if (name) return `${path.slice(0, cut)}${name}.${extension}`;
  }
  const title = stem((doc?.title ?? "").replace(UNSAFE, " ").trim()).trim();
  return `${title || "document"}.${extension}`;
}

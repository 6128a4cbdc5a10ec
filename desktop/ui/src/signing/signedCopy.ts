// The name the root suggests for the copy that Sign & Send saves.
import { baseName } from "../app/recentFiles";

/** The document's file name without a final ".pdf" (any case), or "Document", then " (Signed).pdf". */
export function signedCopyName(filePath: string | null | undefined): string {
  const name = baseName(filePath, "").replace(/\.pdf$/i, "");
  return `${name || "Document"} (Signed).pdf`;
}

// A page subset must never be written over the open document's own file. The
// file is the one the backend holds at the moment of writing, since a save
// elsewhere may have moved the document to another path.
import { getDocInfo } from "../api/commands";
import { isOpenDocument } from "./organizeModel";

export const OWN_FILE_REASON = "choose a file other than the open document";

export async function isOpenDocumentFile(target: string): Promise<boolean> {
  const doc = await getDocInfo().catch(() => null);
  return isOpenDocument(target, doc?.file_path ?? null);
}

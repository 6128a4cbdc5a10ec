// One file chosen in the native open dialog, or null when the user cancels.
import { pickedPaths } from "../api/adapter";
import { openDialog } from "../api/shell";

export async function pickFile(name: string, extensions: string[]): Promise<string | null> {
  return pickedPaths(await openDialog({ multiple: false, filters: [{ name, extensions }] }))[0] ?? null;
}

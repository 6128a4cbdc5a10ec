// The recent-files list as the backend keeps it, the one-time move of an older
// list from local storage, and the short window that makes a repeated open
// request take effect once.
import { addRecentFileEntry, getRecentFiles } from "../api/commands";
import type { RecentEntry } from "../api/types";

const LEGACY_KEY = "quira_recent_files";
const LEGACY_LIMIT = 10;

async function migrateLegacyRecentFiles(storage: Storage): Promise<void> {
  const text = storage.getItem(LEGACY_KEY);
  if (text === null) return;
  try {
    const entries = JSON.parse(text) as { path: string; name: string }[];
    for (const entry of entries.slice(0, LEGACY_LIMIT)) {
      await addRecentFileEntry(entry.path, entry.name).catch(() => {});
    }
    storage.removeItem(LEGACY_KEY);
  } catch {
    // Unreadable: leave the key as it is.
  }
}

export async function loadRecentFiles(storage: Storage = localStorage): Promise<RecentEntry[]> {
  await migrateLegacyRecentFiles(storage);
  return getRecentFiles().catch(() => []);
}

export const DUPLICATE_WINDOW_MS = 1500;

/**
 * Answers whether the same key was recorded less than 1.5 s ago; a repeat does not renew it.
 * Every key of the window is kept, not only the last: a hand-over announced again after
 * another file's would otherwise open its file a second time.
 */
export function makeDuplicateCheck(now: () => number = Date.now): (key: string) => boolean {
  const seen = new Map<string, number>();
  return (key) => {
    const time = now();
    for (const [old, at] of seen) if (time - at >= DUPLICATE_WINDOW_MS) seen.delete(old);
    if (seen.has(key)) return true;
    seen.set(key, time);
    return false;
  };
}

/** The last segment of a path after either separator, or the fallback. */
export function baseName(path: string | null | undefined, fallback = "Unknown"): string {
  if (!path) return fallback;
  const segment = path.split(/[\\/]/).pop();
  return segment ? segment : fallback;
}

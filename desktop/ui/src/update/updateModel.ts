// The Update dialog's rules that need no page: the record a check gives, the
// phase it leads to, progress events turned into byte counts, and the texts
// of sizes, percentages and the version line.

export type UpdatePhase = "checking" | "available" | "uptodate" | "downloading" | "installing" | "error";

/** What checkForUpdate finds: the offer, or the running version twice. */
export interface UpdateCheckResult {
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  available: boolean;
  /** The check itself failed: the manifest could not be reached or read. */
  failed?: boolean;
  /** Why it failed, as the updater said. */
  reason?: string;
}

/** A progress event as installUpdate hands it on. */
export type UpdateProgress =
  | { event: "Started"; data?: { contentLength: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

export interface DownloadProgress {
  downloaded: number;
  total: number;
}

export const CHECK_FAILED_TEXT = "Could not check for updates. Please try again later.";

/** The phase and error text a finished check leads to; a failure says why on a line of its own. */
export function phaseOfResult(result: UpdateCheckResult): { phase: UpdatePhase; error: string } {
  if (result.failed) return { phase: "error", error: result.reason ? `${CHECK_FAILED_TEXT}\n${result.reason}` : CHECK_FAILED_TEXT };
  return { phase: result.available ? "available" : "uptodate", error: "" };
}

/** The shell's event as the interface passes it on: "Started" keeps data only with a length. */
export function progressRecord(event: string, data?: { contentLength?: number; chunkLength?: number }): UpdateProgress {
  switch (event) {
    case "Started":
      return data?.contentLength !== undefined
        ? { event: "Started", data: { contentLength: data.contentLength } }
        : { event: "Started" };
    case "Progress":
      return { event: "Progress", data: { chunkLength: data?.chunkLength ?? 0 } };
    default:
      return { event: "Finished", data: {} };
  }
}

/** The byte counts after one event; "Finished" leaves them as they are. */
export function applyProgress(progress: DownloadProgress, update: UpdateProgress): DownloadProgress {
  if (update.event === "Started") {
    return update.data ? { downloaded: 0, total: update.data.contentLength } : progress;
  }
  if (update.event === "Progress") {
    return { ...progress, downloaded: progress.downloaded + (update.data.chunkLength ?? 0) };
  }
  return progress;
}

/** downloaded / total in percent, at most 100, and 0 while the total is unknown. */
export function percentOf({ downloaded, total }: DownloadProgress): number {
  if (total <= 0) return 0;
  return Math.min(100, (downloaded / total) * 100);
}

const UNITS = ["B", "KB", "MB", "GB"];

/** "0 B" for nothing; else one decimal of the largest fitting unit (1536 reads "1.5 KB"). */
export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  const unit = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${(bytes / 1024 ** unit).toFixed(1)} ${UNITS[unit]}`;
}

/** "1.5 MB / 12.0 MB (13%)". */
export function progressText(progress: DownloadProgress): string {
  return `${formatBytes(progress.downloaded)} / ${formatBytes(progress.total)} (${percentOf(progress).toFixed(0)}%)`;
}

/** "0.3.17 → 0.3.18", then " · " and the date in the local format when one is known. */
export function versionLine(result: UpdateCheckResult, locale?: string): string {
  const line = `${result.currentVersion} → ${result.version}`;
  const when = result.date ? new Date(result.date) : null;
  if (!when || Number.isNaN(when.getTime())) return line;
  return `${line} · ${when.toLocaleDateString(locale)}`;
}

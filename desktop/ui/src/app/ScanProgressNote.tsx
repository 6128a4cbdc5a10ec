// What a running scan shows, over the welcome screen or the workspace: the
// scanner's last reported percentage, or only that it scans before the
// first report.
import type { ScanProgress } from "./reviewActions";

export function scanProgressText({ percent }: ScanProgress): string {
  return percent === null ? "Scanning…" : `Scanning… ${Math.round(percent)}%`;
}

export function ScanProgressNote({ progress }: { progress: ScanProgress | null }) {
  if (!progress) return null;
  return (
    <div role="progressbar" aria-label="Scanning" aria-valuemin={0} aria-valuemax={100}
      aria-valuenow={progress.percent === null ? undefined : Math.round(progress.percent)} data-testid="scan-progress"
      className="pointer-events-none fixed bottom-20 left-1/2 z-50 w-64 -translate-x-1/2 rounded-md border border-blue-300 bg-white px-4 py-3 text-sm text-gray-800 shadow-lg">
      <div className="font-medium">{scanProgressText(progress)}</div>
      <div className="mt-2 h-1.5 overflow-hidden rounded bg-gray-200">
        <div className="h-full bg-blue-500" style={{ width: `${progress.percent ?? 0}%` }} />
      </div>
    </div>
  );
}

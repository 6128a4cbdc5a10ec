// Software Update: the check (or the start-up check's result), the offer with
// its notes, the download with its progress, the install, and the failure.
// The dialog cannot be closed while the download or the install runs; the
// download can be cancelled, which leaves the program as it was.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/helpers";
import type { ShowToast } from "../app/toasts";
import { Icon } from "../common/Icon";
import { useFocusTrap } from "../common/Modal";
import { cancelUpdate, checkForUpdate, installUpdate } from "./updateFlow";
import type { DownloadProgress, UpdateCheckResult, UpdatePhase } from "./updateModel";
import { applyProgress, percentOf, phaseOfResult, progressText, versionLine } from "./updateModel";

interface UpdateDialogProps {
  onClose: () => void;
  onToast: ShowToast;
  /** An offer the start-up check found: shown at once, without a second check. */
  preloaded?: UpdateCheckResult | null;
}

const NO_PROGRESS: DownloadProgress = { downloaded: 0, total: 0 };
const BUTTON = "rounded px-3 py-1.5 text-sm";

export function UpdateDialog({ onClose, onToast, preloaded }: UpdateDialogProps) {
  const [phase, setPhase] = useState<UpdatePhase>(preloaded ? "available" : "checking");
  const [result, setResult] = useState<UpdateCheckResult | null>(preloaded ?? null);
  const [progress, setProgress] = useState<DownloadProgress>(NO_PROGRESS);
  const [error, setError] = useState("");
  const open = useRef(true);
  // Set by Cancel until the download has finished: the install's failure is then no failure.
  const cancelled = useRef(false);
  const [cancelling, setCancelling] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const trapTab = useFocusTrap(box);

  useEffect(() => {
    open.current = true;
    if (!preloaded) {
      checkForUpdate().then((found) => {
        if (!open.current) return;
        const next = phaseOfResult(found);
        setResult(found);
        setError(next.error);
        setPhase(next.phase);
      }, (failure) => {
        if (!open.current) return;
        setError(errorText(failure));
        setPhase("error");
      });
    }
    return () => { open.current = false; };
  }, [preloaded]);

  // A phase change can disable or remove the focused button: the focus stays in the box, so Escape still reaches it.
  useEffect(() => {
    const element = box.current;
    if (!element || element.contains(document.activeElement)) return;
    (element.querySelector<HTMLElement>("button:not([disabled])") ?? element).focus();
  }, [phase]);

  const busy = phase === "downloading" || phase === "installing";
  const close = () => { if (!busy) onClose(); };

  const install = async () => {
    cancelled.current = false;
    setCancelling(false);
    setProgress(NO_PROGRESS);
    setPhase("downloading");
    try {
      const installed = await installUpdate((event) => {
        setProgress((current) => applyProgress(current, event));
        if (event.event !== "Finished") return;
        cancelled.current = false;
        setPhase("installing");
      });
      // Installed, the application is relaunching; nothing offered any more, it is up to date.
      if (!installed) setPhase("uptodate");
    } catch (failure) {
      if (cancelled.current) {
        setProgress(NO_PROGRESS);
        setPhase("available");
        return;
      }
      setError(errorText(failure));
      setPhase("error");
      onToast(`Update failed: ${String(failure)}`, "error");
    }
  };

  const cancel = () => {
    cancelled.current = true;
    setCancelling(true);
    void cancelUpdate().catch(() => {});
  };

  const percent = percentOf(progress);
  return (
    <div data-testid="modal-overlay" className="fixed inset-0 z-40 flex items-center justify-center bg-black/50"
      onMouseDown={(event) => { if (event.target === event.currentTarget) close(); }}
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          close();
        } else {
          trapTab(event);
        }
      }}>
      <div ref={box} role="dialog" aria-modal="true" aria-label="Software Update" data-phase={phase} tabIndex={-1}
        className="flex max-h-[90vh] w-[480px] flex-col rounded-lg bg-white shadow-2xl">
        <div className="flex items-center justify-between border-b border-gray-200 px-4 py-3">
          <h2 className="flex items-center gap-2 text-base font-semibold text-gray-800">
            <Icon name="download" className="text-accent" />Software Update
          </h2>
          <button type="button" aria-label="Close" disabled={busy} onClick={close}
            className="rounded px-2 text-xl leading-none text-gray-500 hover:bg-gray-100 disabled:opacity-40">×</button>
        </div>
        <div className="overflow-y-auto px-5 py-5 text-sm text-gray-700">
          {phase === "checking" && (
            <div className="flex flex-col items-center gap-3 py-4">
              <span className="h-8 w-8 animate-spin rounded-full border-2 border-accent border-t-transparent" />
              <p>Checking for updates…</p>
            </div>
          )}
          {phase === "uptodate" && (
            <div className="flex flex-col items-center gap-2 py-4">
              <span className="flex h-12 w-12 items-center justify-center rounded-full bg-green-100 text-green-600">
                <Icon name="check" size={26} />
              </span>
              <p className="text-base font-semibold text-gray-800">Velora is up to date</p>
              <p className="text-gray-500">Version {result?.currentVersion}</p>
            </div>
          )}
          {phase === "available" && result && (
            <div className="flex flex-col gap-3">
              <div className="flex items-center gap-3">
                <span className="flex h-12 w-12 shrink-0 items-center justify-center rounded-full bg-orange-100 text-accent">
                  <Icon name="download" size={24} />
                </span>
                <div>
                  <p className="text-base font-semibold text-gray-800">A new version is available</p>
                  <p data-testid="update-versions" className="text-gray-500">{versionLine(result)}</p>
                </div>
              </div>
              {result.body && (
                <div data-testid="update-notes"
                  className="max-h-48 overflow-y-auto whitespace-pre-wrap rounded border border-gray-200 bg-gray-50 p-3 text-xs">
                  {result.body}
                </div>
              )}
              <div className="flex justify-end gap-2">
                <button type="button" className={`${BUTTON} border border-gray-300 hover:bg-gray-50`} onClick={onClose}>
                  Later
                </button>
                <button type="button" className={`${BUTTON} bg-accent text-white hover:bg-accent-hover`}
                  onClick={() => void install()}>Download &amp; Install</button>
              </div>
            </div>
          )}
          {busy && (
            <div className="flex flex-col gap-3 py-2">
              <p className="font-semibold text-gray-800">
                {phase === "downloading" ? "Downloading update…" : "Installing update…"}
              </p>
              <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}
                className="h-2 overflow-hidden rounded-full bg-gray-200">
                <div className="h-full bg-accent transition-all" style={{ width: `${percent}%` }} />
              </div>
              {phase === "downloading" ? (
                <div className="flex items-center justify-between">
                  <p data-testid="update-progress" className="text-xs text-gray-500">{progressText(progress)}</p>
                  <button type="button" className={`${BUTTON} border border-gray-300 hover:bg-gray-50`}
                    disabled={cancelling} onClick={cancel}>Cancel</button>
                </div>
              ) : (
                <p className="text-xs text-gray-500">The app will relaunch automatically when ready.</p>
              )}
            </div>
          )}
          {phase === "error" && (
            <div className="flex flex-col items-center gap-2 py-2">
              <span className="flex h-12 w-12 items-center justify-center rounded-full bg-red-100 text-red-600">
                <Icon name="x" size={26} />
              </span>
              <p className="text-base font-semibold text-gray-800">Update failed</p>
              <p data-testid="update-error" className="whitespace-pre-line text-center text-gray-600">{error}</p>
              <button type="button" className={`${BUTTON} mt-2 bg-accent text-white`} onClick={onClose}>Close</button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

// The root's start-up steps, in their order: recent files, undo availability,
// the cloud origin, the save and upload events, "document-changed", the close
// request and quit event, dropped files, the pending start-up file, and the
// file hand-over event. Everything is undone when the root unmounts.
import { useEffect, useRef } from "react";
import type { Unlisten } from "../api/backendTypes";
import * as api from "../api/commands";
import { errorText, plural } from "../api/helpers";
import { listen, onCloseRequested } from "../api/shell";
import type { CloudSource, DocInfo, RecentEntry } from "../api/types";
import { coalesced } from "./coalesced";
import { loadRecentFiles } from "./recentFiles";
import type { ShowToast } from "./toasts";
import type { useDocuments } from "./useDocuments";

// Undo state and tabs refreshed at most this often while edits arrive.
const REFRESH_GAP_MS = 250;

export interface StartupDeps {
  docInfo: DocInfo | null;
  renderKey: number;
  docs: ReturnType<typeof useDocuments>;
  showToast: ShowToast;
  setRecentFiles: (files: RecentEntry[]) => void;
  setUndoState: (state: { canUndo: boolean; canRedo: boolean }) => void;
  refreshUndo: () => Promise<void>;
  setCloudSource: (source: CloudSource | null) => void;
  setSaving: (saving: boolean) => void;
  setUploading: (uploading: boolean) => void;
  bumpRenderKey: () => void;
  askReplaceCloud: (message: string) => Promise<boolean>;
  /** The start-up file is open (or failed, or there was none). */
  startupFileSettled: () => void;
}

/** Someone else changed the cloud file: replace it only when the user says so. */
async function settleCloudConflict(deps: StartupDeps, message: string) {
  if (!(await deps.askReplaceCloud(message))) {
    deps.showToast(`Your changes stay saved at ${deps.docInfo?.file_path ?? "their local file"}.`, "info");
    return;
  }
  try {
    const started = await api.cloudSavePdf(true);
    deps.setUploading(true);
    deps.showToast(started.message, "info");
  } catch (error) {
    deps.showToast(`Cloud upload failed: ${errorText(error)}`, "error");
  }
}

/** Runs the steps one after another; the returned function ends every subscription, also those still starting. */
function subscribeInOrder(steps: (() => Promise<Unlisten | void>)[]): () => void {
  let ended = false;
  const ends: Unlisten[] = [];
  void (async () => {
    for (const step of steps) {
      if (ended) return;
      const end = await step().catch((error) => console.warn(errorText(error)));
      if (!end) continue;
      if (ended) end();
      else ends.push(end);
    }
  })();
  return () => {
    ended = true;
    ends.forEach((end) => end());
  };
}

function onDrop(drop: (files: File[]) => void): Unlisten {
  const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  const over = (event: DragEvent) => {
    if (hasFiles(event)) event.preventDefault();
  };
  const dropped = (event: DragEvent) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    drop(Array.from(event.dataTransfer?.files ?? []));
  };
  window.addEventListener("dragover", over);
  window.addEventListener("drop", dropped);
  return () => {
    window.removeEventListener("dragover", over);
    window.removeEventListener("drop", dropped);
  };
}

export function useStartup(deps: StartupDeps): void {
  const ref = useRef(deps);
  ref.current = deps;
  const { docInfo, renderKey } = deps;
  const filePath = docInfo?.file_path ?? null;
  const tabId = docInfo?.tab_id ?? null;

  // 1. Recent files, again whenever the active document's path changes. The
  // start-up file is asked for only once the first list has come back, so
  // the backend sees the steps in their order however requests overtake.
  const firstRecentFiles = useRef<Promise<unknown> | null>(null);
  useEffect(() => {
    let current = true;
    const loading = loadRecentFiles().then((files) => current && ref.current.setRecentFiles(files));
    firstRecentFiles.current ??= loading;
    return () => { current = false; };
  }, [filePath]);

  // 2. Undo availability; false for both without a document.
  useEffect(() => {
    if (docInfo) void ref.current.refreshUndo();
    else ref.current.setUndoState({ canUndo: false, canRedo: false });
  }, [docInfo, renderKey]);

  // 3. The cloud origin; null without a document or on failure.
  useEffect(() => {
    let current = true;
    if (!tabId) {
      ref.current.setCloudSource(null);
    } else {
      void api.getCloudSource().catch(() => null).then((source) => current && ref.current.setCloudSource(source));
    }
    return () => { current = false; };
  }, [tabId, filePath, renderKey]);

  // 5 to 10, in order.
  useEffect(() => {
    const r = () => ref.current;
    return subscribeInOrder([
      () => listen("document-save-done", (done) => {
        r().setSaving(false);
        const applied = done?.redactions_applied ?? 0;
        if (applied > 0) {
          r().showToast(`${applied} pending redaction${plural(applied)} applied before saving`, "info");
          r().bumpRenderKey();
        }
        if (done?.cloud_pending) {
          r().setUploading(true);
          r().showToast("Saved locally. Uploading to Google Drive…", "info");
        } else {
          r().showToast("Saved", "success");
        }
      }),
      () => listen("document-save-error", (failure) => {
        r().setSaving(false);
        r().setUploading(false);
        r().showToast(`Save failed: ${failure?.message}`, "error");
      }),
      () => listen("cloud-upload-done", (done) => {
        r().setUploading(false);
        r().setCloudSource({
          provider: done.provider, file_id: done.file_id, file_name: done.file_name, remote_modified: done.remote_modified,
        });
        r().showToast(done.message, "success");
      }),
      () => listen("cloud-upload-error", (failure) => {
        r().setUploading(false);
        if (failure?.conflict) void settleCloudConflict(r(), failure.message);
        else r().showToast(`Cloud upload failed: ${failure?.message}`, "error");
      }),
      () => {
        // A batch of writes sends one event each: refresh once at a time,
        // and once more a moment after it when events came meanwhile.
        const refresh = coalesced(() => Promise.all([r().refreshUndo(), r().docs.refreshTabs()]), REFRESH_GAP_MS);
        return listen("document-changed", refresh);
      },
      () => onCloseRequested(() => void r().docs.quitApplication()),
      () => listen("app-quit-requested", () => void r().docs.quitApplication()),
      async () => onDrop((files) => void r().docs.openDroppedFiles(files)),
      async () => {
        await firstRecentFiles.current;
        try {
          const pending = await api.getStartupFile().catch((error) => {
            console.warn("Failed to check startup file:", errorText(error));
            return null;
          });
          await r().docs.handleFileOpen(pending);
        } finally {
          r().startupFileSettled();
        }
      },
      () => listen("file-open-request", (payload) => void r().docs.handleFileOpen(payload)),
    ]);
  }, []);
}

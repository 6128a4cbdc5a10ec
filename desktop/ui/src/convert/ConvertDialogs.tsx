// The root's dialogs that make new files from files on disk, in their slots
// "combine", "batch" and "webpage". Only the combine dialog also shows over
// the welcome screen.
import type { ShowToast } from "../app/toasts";
import { BatchConvertDialog } from "./BatchConvertDialog";
import { CombineFilesDialog } from "./CombineFilesDialog";
import { WebpageToPdfDialog } from "./WebpageToPdfDialog";

export interface ConvertDialogsProps {
  open: Record<string, boolean>;
  close: (slot: string) => void;
  toast: ShowToast;
  hasDocument: boolean;
  /** The combine list's start, with the paths handed over while it is open appended. */
  combinePaths: string[];
  /** Opens a written file as a new tab. */
  openFile: (path: string) => void;
}

export function ConvertDialogs({ open, close, toast, hasDocument, combinePaths, openFile }: ConvertDialogsProps) {
  return (
    <>
      {open.combine && (
        <CombineFilesDialog initialFiles={combinePaths} onClose={() => close("combine")} toast={toast}
          onCombined={openFile} />
      )}
      {hasDocument && open.batch && <BatchConvertDialog onClose={() => close("batch")} toast={toast} />}
      {/* A captured page opens as a document of its own: the welcome screen's palette offers it too. */}
      {open.webpage && (
        <WebpageToPdfDialog onClose={() => close("webpage")} onSaved={openFile} toast={toast} />
      )}
    </>
  );
}

// Where the security, optimisation and page-mark dialogs mount in the root.
// The watermark and header-and-footer dialogs stay mounted while a document
// is open (the root unmounts this with the last document, which resets
// them); the others exist while their slot is open.
import type { DocInfo } from "../api/types";
import { BatesDialog } from "../marks/BatesDialog";
import { HeaderFooterDialog } from "../marks/HeaderFooterDialog";
import { WatermarkDialog } from "../marks/WatermarkDialog";
import { CompressDialog } from "../optimize/CompressDialog";
import { OptimizeDialog } from "../optimize/OptimizeDialog";
import { SecurityDialog } from "../protect/SecurityDialog";
import type { useDocumentActions } from "./documentActions";
import type { ShowToast } from "./toasts";

/** The slots of DIALOG_SLOTS these dialogs mount in. */
export const DOCUMENT_DIALOG_SLOTS = {
  security: "security", optimize: "optimize", compress: "compress", watermark: "watermark",
  headerFooter: "headerFooter", bates: "bates",
} as const;

export interface DocumentDialogsProps {
  open: Record<string, boolean>;
  close: (slot: string) => void;
  docInfo: DocInfo;
  currentPage: number;
  toast: ShowToast;
  askPassword: (message: string) => Promise<string | null>;
  actions: ReturnType<typeof useDocumentActions>;
  redraw: () => void;
}

export function DocumentDialogs({ open, close, docInfo, currentPage, toast, askPassword, actions, redraw }: DocumentDialogsProps) {
  const slots = DOCUMENT_DIALOG_SLOTS;
  const pageCount = docInfo.page_count;
  return (
    <>
      {open[slots.security] && (
        <SecurityDialog onClose={() => close(slots.security)} toast={toast} askPassword={askPassword} />
      )}
      {open[slots.optimize] && (
        <OptimizeDialog onClose={() => close(slots.optimize)} onOptimize={(dpi) => {
          close(slots.optimize);
          void actions.optimize(dpi);
        }} />
      )}
      {open[slots.compress] && (
        <CompressDialog filePath={docInfo.file_path} onClose={() => close(slots.compress)} toast={toast} />
      )}
      <WatermarkDialog isOpen={open[slots.watermark] ?? false} onClose={() => close(slots.watermark)}
        currentPage={currentPage} pageCount={pageCount}
        onConfirm={(params) => void actions.watermark(params).then((done) => done && close(slots.watermark))} />
      <HeaderFooterDialog isOpen={open[slots.headerFooter] ?? false} onClose={() => close(slots.headerFooter)}
        currentPage={currentPage} pageCount={pageCount} fileName={docInfo.file_path}
        onApply={(config) => void actions.headerFooter(config).then((done) => done && close(slots.headerFooter))}
        onRemove={() => void actions.removeHeaderFooter()} />
      {open[slots.bates] && <BatesDialog onClose={() => close(slots.bates)} toast={toast} onDone={redraw} />}
    </>
  );
}

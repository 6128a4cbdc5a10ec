// Where the page dialogs mount in the root: each exists while its slot is
// open, except the insert dialog, which keeps its choices while a document is
// open. Their results go to the root's page handlers.
import type { DocInfo } from "../api/types";
import type { usePageActions } from "../app/pageActions";
import type { ShowToast } from "../app/toasts";
import { ExtractPagesDialog } from "./ExtractPagesDialog";
import { InsertPagesDialog } from "./InsertPagesDialog";
import { OrganizePagesDialog } from "./OrganizePagesDialog";
import { PageLabelsDialog } from "./PageLabelsDialog";
import { SplitDialog } from "./SplitDialog";

export const PAGE_DIALOG_SLOTS = {
  insert: "insertPages", organize: "organize", split: "split", labels: "pageLabels", extract: "extractPages",
} as const;

export interface PageDialogsProps {
  open: Record<string, boolean>;
  close: (slot: string) => void;
  docInfo: DocInfo;
  currentPage: number;
  renderKey: number;
  toast: ShowToast;
  actions: ReturnType<typeof usePageActions>;
  redraw: () => void;
}

export function PageDialogs({ open, close, docInfo, currentPage, renderKey, toast, actions, redraw }: PageDialogsProps) {
  const slots = PAGE_DIALOG_SLOTS;
  const pageCount = docInfo.page_count;
  return (
    <>
      <InsertPagesDialog isOpen={open[slots.insert] ?? false} onClose={() => close(slots.insert)}
        currentPage={currentPage} pageCount={pageCount}
        onConfirm={(request) => void actions.insertPages(request).then((done) => done && close(slots.insert))} />
      {open[slots.organize] && (
        <OrganizePagesDialog pageCount={pageCount} renderKey={renderKey} toast={toast}
          onDocChanged={actions.organizeChanged} onClose={() => {
            close(slots.organize);
            redraw();
          }} />
      )}
      {open[slots.split] && (
        <SplitDialog pageCount={pageCount} filePath={docInfo.file_path} toast={toast} onClose={() => close(slots.split)} />
      )}
      {open[slots.labels] && (
        <PageLabelsDialog onClose={() => close(slots.labels)} onDone={redraw} onToast={toast} />
      )}
      {open[slots.extract] && (
        <ExtractPagesDialog toast={toast} onClose={() => close(slots.extract)}
          onExtractDone={(indexes) => void actions.deleteExtracted(indexes)} />
      )}
    </>
  );
}

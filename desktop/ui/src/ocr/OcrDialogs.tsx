// The root's OCR part: the run of the open document (started from the OCR
// dialog, followed through "ocr-progress", reported by toast) and the two
// dialogs in their slots, "ocr" and "batchOcr".
import { useCallback, useState } from "react";
import { cancelOcr, ocrDocument } from "../api/commands";
import { errorText } from "../api/helpers";
import { listen } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { BatchOcrDialog } from "./BatchOcrDialog";
import { OcrDialog } from "./OcrDialog";
import { ocrSuccessText } from "./ocrModel";
import type { OcrDocumentResult, OcrProgress } from "./ocrModel";

interface OcrDialogsProps {
  open: Record<string, boolean>;
  close: (slot: string) => void;
  openSlot: (slot: string) => void;
  toast: ShowToast;
  redraw: () => void;
  setBusy: (busy: boolean) => void;
  chooseTextTool: () => void;
}

function useOcrRun({ close, toast, redraw, setBusy, chooseTextTool }: OcrDialogsProps) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<OcrProgress | null>(null);

  const start = useCallback(async (editable: boolean, enhance: boolean) => {
    setRunning(true);
    setBusy(true);
    const unlisten = await listen("ocr-progress", (payload) => setProgress(payload as OcrProgress));
    try {
      const result = (await ocrDocument(editable, enhance)) as OcrDocumentResult;
      toast(ocrSuccessText(result, editable), "success");
      close("ocr");
      redraw();
      if (editable) chooseTextTool();
    } catch (error) {
      const text = errorText(error);
      if (text.includes("cancelled")) toast("OCR cancelled", "info");
      else toast(text, "error");
    } finally {
      unlisten();
      setRunning(false);
      setBusy(false);
      setProgress(null);
    }
  }, [close, toast, redraw, setBusy, chooseTextTool]);

  return { running, progress, start };
}

export function OcrDialogs(props: OcrDialogsProps) {
  const { open, close, openSlot, toast } = props;
  const run = useOcrRun(props);
  return (
    <>
      {(open.ocr || run.running) && (
        <OcrDialog running={run.running} progress={run.progress} onClose={() => close("ocr")}
          onConfirm={(editable, enhance) => void run.start(editable, enhance)} onCancelRun={() => void cancelOcr()}
          onOpenSettings={() => {
            close("ocr");
            openSlot("settings");
          }} />
      )}
      {open.batchOcr && <BatchOcrDialog onClose={() => close("batchOcr")} onToast={toast} />}
    </>
  );
}

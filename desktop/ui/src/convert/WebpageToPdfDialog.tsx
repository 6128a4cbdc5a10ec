// The web-page dialog: a typed address or a picked local HTML file captured
// as a PDF by the installed browser, which the root then opens. Cancel stops
// a capture in progress; a click outside leaves it running to its end.
import { useState } from "react";
import { cancelCapture, webpageToPdf } from "../api/commands";
import { pickedPaths } from "../api/adapter";
import { errorText } from "../api/helpers";
import { openDialog, saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { CAPTURE_STATUS, captureAddress } from "./convertModel";

export interface WebpageToPdfDialogProps {
  onClose: () => void;
  onSaved: (path: string) => void;
  toast: ShowToast;
}

const HTML_FILTER = [{ name: "HTML", extensions: ["html", "htm"] }];

export function WebpageToPdfDialog({ onClose, onSaved, toast }: WebpageToPdfDialogProps) {
  const [address, setAddress] = useState("https://");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState("");

  const chooseFile = async () => {
    const [path] = pickedPaths(await openDialog({ multiple: false, filters: HTML_FILTER }).catch(() => null));
    if (path) setAddress(path);
  };

  const capture = async (askOutput: boolean) => {
    const url = captureAddress(address);
    if (!url) return toast("Enter a webpage URL", "error");
    let outputPath: string | null = null;
    if (askOutput) {
      outputPath = await saveDialog({ defaultPath: "webpage.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] })
        .catch(() => null);
      if (!outputPath) return;
    }
    setBusy(true);
    setStatus(CAPTURE_STATUS);
    try {
      const saved = await webpageToPdf(url, outputPath);
      toast("Webpage saved as PDF", "success");
      onSaved(saved);
      onClose();
    } catch (error) {
      const text = errorText(error);
      toast(text, "error");
      setStatus(text);
    } finally {
      setBusy(false);
    }
  };

  const cancel = () => {
    if (busy) void cancelCapture().catch((error) => toast(errorText(error), "error"));
    else onClose();
  };

  const footer = (
    <>
      <button type="button" onClick={cancel}
        className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100">Cancel</button>
      <button type="button" disabled={busy} onClick={() => void capture(true)}
        className="rounded border border-gray-300 px-4 py-1.5 text-sm hover:bg-gray-100 disabled:opacity-50">
        Save as…</button>
      <button type="button" disabled={busy} onClick={() => void capture(false)}
        className="rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-50">
        {busy ? "Capturing…" : "Save & Open"}</button>
    </>
  );

  return (
    <Modal title="Save webpage as PDF" onClose={onClose} footer={footer}
      boxClassName="w-[520px] max-w-[92vw]">
      <div className="space-y-3 text-sm">
        <p className="text-gray-600">Captures the live page with Chrome or Edge (layout, images, and styles).</p>
        <label className="block font-semibold">URL
          <input aria-label="URL" autoFocus value={address} disabled={busy} placeholder="https://example.com/article"
            onChange={(event) => setAddress(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !busy) {
                event.preventDefault();
                void capture(false);
              }
            }}
            className="mt-1 w-full rounded border border-gray-300 px-2 py-1 font-normal disabled:bg-gray-50" />
        </label>
        <button type="button" disabled={busy} onClick={() => void chooseFile()}
          className="rounded border border-gray-300 px-3 py-1 hover:bg-gray-50 disabled:opacity-50">
          Choose local HTML…</button>
        {status && <p data-testid="webpage-status" aria-live="polite" className="text-gray-700">{status}</p>}
      </div>
    </Modal>
  );
}

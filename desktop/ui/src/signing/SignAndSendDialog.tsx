// Sign & Send: makes sure the document carries a signature (offering the
// signature wizard when it does not), then has the backend save a copy,
// flattened on request, and hand it to the user's e-mail program.
import { useEffect, useState } from "react";
import * as api from "../api/commands";
import { errorText } from "../api/helpers";
import { saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

type Step = "checking" | "sign" | "compose";

export interface EmailExportResult {
  path: string;
  attachment_added: boolean;
  message: string;
}

interface Props {
  onClose: () => void;
  onToast: ShowToast;
  onSignFirst: () => void;
  defaultFileName?: string;
}

const PDF = [{ name: "PDF", extensions: ["pdf"] }];
const button = "rounded border border-gray-300 px-3 py-1.5 text-sm hover:bg-gray-50 disabled:opacity-50";
const primary = "rounded bg-accent px-3 py-1.5 text-sm text-white hover:bg-accent-hover disabled:opacity-60";
const field = "w-full rounded border border-gray-300 px-2 py-1 text-sm";

export function SignAndSendDialog({ onClose, onToast, onSignFirst, defaultFileName }: Props) {
  const [step, setStep] = useState<Step>("checking");
  const [flatten, setFlatten] = useState(true);
  const [recipient, setRecipient] = useState("");
  const [subject, setSubject] = useState("Signed PDF document");
  const [message, setMessage] = useState("Please find the signed PDF attached.");
  const [sending, setSending] = useState(false);
  const [continueUnsigned, setContinueUnsigned] = useState(false);

  useEffect(() => {
    let current = true;
    api.hasAnySignatures().then(
      (signed) => current && setStep(signed || continueUnsigned ? "compose" : "sign"),
      () => current && setStep("compose"),
    );
    return () => { current = false; };
  }, [continueUnsigned]);

  const send = async () => {
    const email = recipient.trim();
    if (!email) {
      onToast("Enter a recipient email address.", "error");
      return;
    }
    setSending(true);
    try {
      const path = await saveDialog({ defaultPath: defaultFileName || "Signed Document.pdf", filters: PDF })
        .catch(() => null);
      if (!path) return;
      const result = (await api.exportForEmail(path, flatten, email, subject.trim() || null,
        message.trim() || null)) as EmailExportResult;
      onToast(result.message, result.attachment_added ? "success" : "info");
      onClose();
    } catch (error) {
      onToast(errorText(error), "error");
    } finally {
      setSending(false);
    }
  };

  if (step === "checking") {
    return (
      <Modal title="Sign & Send" onClose={onClose} width={420} backdropClassName="bg-black/50">
        <p className="text-sm text-gray-600">Preparing Sign & Send…</p>
      </Modal>
    );
  }

  if (step === "sign") {
    const footer = (
      <div className="flex w-full items-center justify-between gap-2">
        <button type="button" className="text-sm text-gray-600 underline hover:text-gray-900"
          onClick={() => setContinueUnsigned(true)}>Continue without signing</button>
        <span className="flex gap-2">
          <button type="button" className={button} onClick={onClose}>Cancel</button>
          <button type="button" className={primary} onClick={() => {
            onSignFirst();
            onClose();
          }}>Add signature…</button>
        </span>
      </div>
    );
    return (
      <Modal title="Sign & Send — Step 1 of 2" onClose={onClose} width={520} backdropClassName="bg-black/50"
        footer={footer}>
        <p className="mb-2 text-sm text-gray-800">
          This document does not have a signature yet. Add your signature before sending it to the other party.
        </p>
        <p className="text-xs text-gray-500">
          You can draw, upload, or pick a saved signature, then place it on the page.
        </p>
      </Modal>
    );
  }

  const close = () => { if (!sending) onClose(); };
  const footer = (
    <>
      <button type="button" className={button} disabled={sending} onClick={close}>Cancel</button>
      <button type="button" className={primary} disabled={sending} onClick={() => void send()}>
        {sending ? "Preparing…" : "Save & Send"}
      </button>
    </>
  );
  return (
    <Modal title="Sign & Send — Step 2 of 2" onClose={close} width={520} backdropClassName="bg-black/50"
      footer={footer}>
      <div className="space-y-3 text-sm text-gray-700">
        <p>Save a copy of this document and open your email client with the PDF attached.</p>
        <label className="flex items-center gap-2">
          <input type="checkbox" checked={flatten} onChange={(event) => setFlatten(event.target.checked)} />
          Flatten annotations and form fields into page content
        </label>
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-gray-600">Recipient email</span>
          <input type="email" required className={field} placeholder="name@example.com" value={recipient}
            onChange={(event) => setRecipient(event.target.value)} />
        </label>
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-gray-600">Subject</span>
          <input type="text" className={field} value={subject} onChange={(event) => setSubject(event.target.value)} />
        </label>
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-gray-600">Message</span>
          <textarea rows={3} className={field} value={message} onChange={(event) => setMessage(event.target.value)} />
        </label>
      </div>
    </Modal>
  );
}

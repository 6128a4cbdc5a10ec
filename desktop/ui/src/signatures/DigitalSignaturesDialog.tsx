// The list of the open document's signatures with their certificates'
// details, asked for on opening and again after every change to the
// document. A signature is shown as signed only when our own check of its
// digest and signature passed; a name from an unchecked signature is only
// what the file claims.
import { useEffect, useState } from "react";
import { getSignatures } from "../api/commands";
import { errorText } from "../api/helpers";
import type { CertificateInfoDto, SignatureFieldDto } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { useDocumentChanges } from "../app/useDocumentChanges";
import { Modal } from "../common/Modal";

const CERTIFICATE_ROWS: [keyof CertificateInfoDto, string][] = [
  ["common_name", "CN:"], ["organization", "Org:"], ["organizational_unit", "OU:"], ["locality", "City:"],
  ["state", "State:"], ["country", "Country:"], ["email", "Email:"], ["serial_number", "Serial:"],
];

function Row({ label, value, mono = false }: { label: string; value: string; mono?: boolean }) {
  return (
    <div className="flex gap-1">
      <span className="text-gray-500">{label}</span>
      <span className={mono ? "break-all font-mono" : "break-words"}>{value}</span>
    </div>
  );
}

function CertificateDetails({ cert }: { cert: CertificateInfoDto }) {
  const issuer = cert.issuer_cn || cert.issuer_org;
  return (
    <div className="mt-1 rounded bg-gray-50 p-2 text-xs">
      <div className="mb-0.5 font-semibold text-gray-700">Certificate Details</div>
      {CERTIFICATE_ROWS.filter(([key]) => cert[key]).map(([key, label]) => (
        <Row key={key} label={label} value={cert[key]} mono={key === "serial_number"} />
      ))}
      {issuer && <Row label="Issued by:" value={issuer} />}
    </div>
  );
}

/** The state line: signed only when verified; contents our check did not accept are called out. */
function SignatureState({ signature }: { signature: SignatureFieldDto }) {
  if (!signature.has_contents) return <div className="text-amber-700">⚠ Empty signature field</div>;
  if (signature.verified === true) return <div className="font-semibold text-green-700">✓ Signed</div>;
  return <div className="text-amber-700">⚠ Not verified</div>;
}

function SignatureBox({ signature }: { signature: SignatureFieldDto }) {
  const lines: [string, string][] = [
    ["Reason: ", signature.reason], ["Location: ", signature.location], ["Contact: ", signature.contact_info],
    ["Date: ", signature.signing_time],
  ];
  return (
    <li data-testid="signature-entry" className="rounded border border-gray-200 p-3 text-sm">
      <div className="font-semibold text-gray-800">{signature.name || "Unnamed"}</div>
      {signature.cert_info && <CertificateDetails cert={signature.cert_info} />}
      <div className="mt-1 space-y-0.5 text-xs text-gray-600">
        {lines.filter(([, value]) => value).map(([label, value]) => <div key={label}>{label}{value}</div>)}
        <div>Filter: {signature.sub_filter}</div>
        <SignatureState signature={signature} />
      </div>
    </li>
  );
}

export function DigitalSignaturesDialog({ onClose, onAddSignature }: {
  onClose: () => void; toast: ShowToast; onAddSignature: () => void;
}) {
  // Null while the first answer is awaited: "none found" is said only once the backend said so.
  const [signatures, setSignatures] = useState<SignatureFieldDto[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  // A signing and the save after it change the document while the list may be open.
  const changes = useDocumentChanges();
  useEffect(() => {
    let live = true;
    getSignatures().then((list) => {
      if (!live) return;
      setSignatures(list);
      setFailure(null);
    }, (error) => live && setFailure(errorText(error)));
    return () => {
      live = false;
    };
  }, [changes]);

  return (
    <Modal title="Digital Signatures" onClose={onClose}>
      <div className="space-y-3">
        {failure && <p role="alert" className="text-sm text-red-700">Could not list the signatures: {failure}</p>}
        {signatures === null ? (
          !failure && <p className="py-4 text-center text-sm text-gray-600">Loading signatures…</p>
        ) : signatures.length ? (
          <ul className="space-y-2">{signatures.map((s, i) => <SignatureBox key={`${s.name}-${i}`} signature={s} />)}</ul>
        ) : (
          <div className="py-4 text-center text-sm text-gray-600">
            <p>No digital signature fields found in this document.</p>
            <p className="text-xs text-gray-500">Use the Signature Wizard to add visual or digital signatures.</p>
          </div>
        )}
        <button type="button" onClick={onAddSignature}
          className="w-full rounded bg-accent px-4 py-1.5 text-sm text-white hover:bg-accent-hover">Open Signature Wizard</button>
      </div>
    </Modal>
  );
}

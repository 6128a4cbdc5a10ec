// The sidebar's signatures panel: the document's signature fields, asked for
// each time the panel is shown and after every change, each as a card with its certificate's
// holder, the reason and whether the field holds a signature.
import { useEffect, useState } from "react";
import { getSignatures } from "../api/commands";
import type { CertificateInfoDto, SignatureFieldDto } from "../api/types";
import { useDocumentChanges } from "../app/useDocumentChanges";
import { Icon } from "../common/Icon";

/** The holder line of a certificate and its tooltip, or null without organisation and name. */
export function certificateLine(cert: CertificateInfoDto | null): { text: string; tooltip: string } | null {
  if (!cert || !(cert.organization || cert.common_name)) return null;
  let text = cert.organization || cert.common_name;
  if (cert.locality) text += `, ${cert.locality}`;
  if (cert.country) text += ` (${cert.country})`;
  const tooltip = [cert.organization, cert.organizational_unit, cert.locality, cert.country].filter(Boolean).join(", ");
  return { text, tooltip };
}

function SignatureCard({ signature }: { signature: SignatureFieldDto }) {
  const holder = certificateLine(signature.cert_info);
  const signed = signature.has_contents;
  // Green only for what our own check accepted: contents alone prove nothing.
  const trusted = signed && signature.verified === true;
  return (
    <div data-testid="signature-card" className="rounded border border-gray-200 bg-white p-2 text-xs">
      <div className="flex items-center gap-1 font-semibold text-gray-800">
        <Icon name={signed ? "check-square" : "shield"} size={14} className={trusted ? "text-emerald-600" : "text-amber-600"} />
        <span className="truncate">{signature.name || "Unnamed"}</span>
      </div>
      {holder && <div className="truncate text-gray-600" title={holder.tooltip}>{holder.text}</div>}
      {signature.reason && <div className="truncate text-gray-600" title={signature.reason}>{signature.reason}</div>}
      <div className={trusted ? "text-emerald-700" : "text-amber-700"}>{signed ? "Signed" : "Unsigned Field"}</div>
    </div>
  );
}

function OpenListButton({ onOpenList }: { onOpenList?: () => void }) {
  if (!onOpenList) return null;
  return (
    <button type="button" onClick={onOpenList}
      className="w-full rounded border border-gray-300 bg-white px-2 py-1 text-xs text-gray-700 hover:bg-gray-100">
      View Signatures</button>
  );
}

/** `onOpenList` opens the signature list, where each signature's own check is shown. */
export function SignaturesPanel({ onOpenList }: { onOpenList?: () => void }) {
  const [signatures, setSignatures] = useState<SignatureFieldDto[]>([]);
  const changes = useDocumentChanges();
  useEffect(() => {
    let live = true;
    getSignatures().then((list) => live && setSignatures(list)).catch(() => live && setSignatures([]));
    return () => {
      live = false;
    };
  }, [changes]);

  if (!signatures.length) {
    return (
      <div className="space-y-2 px-3">
        <p className="text-xs text-gray-500">No digital signatures found in this document.</p>
        <OpenListButton onOpenList={onOpenList} />
      </div>
    );
  }
  return (
    <div className="h-full space-y-2 overflow-y-auto px-2 pb-2">
      {signatures.map((signature, i) => <SignatureCard key={`${signature.name}-${i}`} signature={signature} />)}
      <OpenListButton onOpenList={onOpenList} />
    </div>
  );
}

// The newest entries of the audit log, read-only, and their export as CSV.
import { useEffect, useState } from "react";
import { exportAuditLogCsv, getAuditLog } from "../api/commands";
import { errorText } from "../api/helpers";
import { saveDialog } from "../api/shell";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";
import { detailsText, documentName, localTime } from "./auditModel";
import type { AuditEntry } from "../api/types";

const SHOWN_ENTRIES = 200;

export function AuditLogDialog({ onClose, onToast }: { onClose: () => void; onToast: ShowToast }) {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let current = true;
    getAuditLog(SHOWN_ENTRIES).then(
      (list) => current && setEntries(list),
      () => current && setEntries([]),
    ).finally(() => current && setLoading(false));
    return () => { current = false; };
  }, []);

  const exportCsv = async () => {
    const path = await saveDialog({ defaultPath: "quira-audit.csv", filters: [{ name: "CSV", extensions: ["csv"] }] });
    if (!path) return;
    try {
      const count = await exportAuditLogCsv(path);
      onToast(`Exported ${count} audit entries.`, "success");
    } catch (error) {
      onToast(errorText(error), "error");
    }
  };

  const footer = (
    <>
      <button type="button" className="rounded border border-gray-300 px-3 py-1 text-sm hover:bg-gray-50"
        onClick={() => void exportCsv()}>Export CSV</button>
      <button type="button" className="rounded bg-accent px-3 py-1 text-sm text-white" onClick={onClose}>Close</button>
    </>
  );
  return (
    <Modal title="Audit Trail" onClose={onClose} boxClassName="w-[760px] max-w-[760px] max-h-[85vh]"
      backdropClassName="bg-black/50" footer={footer}>
      <p className="mb-3 text-xs text-gray-600">
        Append-only log of signatures, redactions, saves, encryption, cloud open/upload, and OCR on this device. When
        cloud recent-files sync is enabled, a copy is mirrored to your sync folder.
      </p>
      {loading ? (
        <p className="text-sm text-gray-500">Loading…</p>
      ) : entries.length === 0 ? (
        <p className="text-sm text-gray-500">No audit events yet.</p>
      ) : (
        <table data-testid="audit-table" className="w-full table-fixed text-left text-xs">
          <thead>
            <tr className="border-b border-gray-200 text-gray-500">
              <th className="w-40 py-1">Time</th><th className="w-36 py-1">Action</th>
              <th className="py-1">Document</th><th className="py-1">Details</th>
            </tr>
          </thead>
          <tbody>
            {entries.map((entry, row) => (
              <tr key={`${entry.id}-${row}`} className="border-b border-gray-100 align-top">
                <td className="whitespace-nowrap py-1 pr-2">{localTime(entry.timestamp)}</td>
                <td className="py-1 pr-2 font-semibold">{entry.action}</td>
                <td className="max-w-[160px] truncate py-1 pr-2" title={entry.document ?? ""}>{documentName(entry.document)}</td>
                <td className="max-w-[220px] truncate py-1" title={detailsText(entry.details)}>{detailsText(entry.details)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Modal>
  );
}

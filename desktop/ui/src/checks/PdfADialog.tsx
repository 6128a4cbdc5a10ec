// The PDF/A dialog: checks the open document against a chosen level and lists
// what it found. It changes nothing in the document.
import { useState } from "react";
import { validatePdfa } from "../api/commands";
import { errorText } from "../api/helpers";
import type { PdfAResultDto } from "../api/types";
import type { ShowToast } from "../app/toasts";
import { Modal } from "../common/Modal";

export const PDFA_LEVELS: [value: string, label: string][] = [
  ["A1b", "PDF/A-1b"], ["A1a", "PDF/A-1a"], ["A2b", "PDF/A-2b"], ["A2a", "PDF/A-2a"], ["A3b", "PDF/A-3b"],
];

export function PdfADialog({ onClose, toast }: { onClose: () => void; toast: ShowToast }) {
  const [level, setLevel] = useState("A2b");
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<PdfAResultDto | null>(null);

  const validate = async () => {
    setChecking(true);
    try {
      setResult(await validatePdfa(level));
    } catch (error) {
      toast(`Error: ${errorText(error)}`, "error");
    } finally {
      setChecking(false);
    }
  };

  return (
    <Modal title="PDF/A Compliance" onClose={onClose}>
      <div className="space-y-3 text-sm">
        <div>
          <div className="mb-1 font-semibold">Select Validation Profile</div>
          <div className="flex gap-2">
            <select aria-label="Validation profile" value={level} onChange={(e) => setLevel(e.target.value)}
              className="flex-1 rounded border border-gray-300 px-2 py-1">
              {PDFA_LEVELS.map(([value, label]) => <option key={value} value={value}>{label}</option>)}
            </select>
            <button type="button" disabled={checking} onClick={() => void validate()}
              className="rounded bg-accent px-4 py-1 text-white hover:bg-accent-hover disabled:opacity-50">
              {checking ? "Checking..." : "Validate"}</button>
          </div>
        </div>
        {result && (
          <div data-testid="pdfa-result">
            {result.not_checked ? (
              <>
                <p className="font-semibold text-amber-700">Document not checked ({result.level})</p>
                <p className="text-amber-700">{result.not_checked}</p>
              </>
            ) : (
              <p className={`font-semibold ${result.is_conformant ? "text-green-700" : "text-red-700"}`}>
                {result.is_conformant ? "✓ Document is Conformant" : "✗ Document is Not Conformant"} ({result.level})
              </p>
            )}
            {result.issues.length > 0 && (
              <ul className="mt-2 max-h-[160px] space-y-1 overflow-y-auto">
                {result.issues.map((issue, i) => (
                  <li key={i} className={issue.severity === "Error" ? "text-red-700" : "text-amber-700"}>
                    [{issue.severity}] {issue.message} ({issue.clause})
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}

// The accessibility dialog: a fresh check of the open document each time it
// opens, its findings listed in the order the backend gives them. It stays
// mounted while a document is open and keeps the last findings meanwhile.
import { useEffect, useState } from "react";
import { checkAccessibility } from "../api/commands";
import { errorText, plural } from "../api/helpers";
import type { AccessibilityIssueDto } from "../api/types";
import type { ShowToast } from "../app/toasts";

export interface AccessibilityDialogProps {
  open: boolean;
  onClose: () => void;
  onToast: ShowToast;
}

const BOX: Record<string, string> = {
  error: "border-red-300 bg-red-50 text-red-900",
  warning: "border-amber-300 bg-amber-50 text-amber-900",
};

/** The summary's parts: errors then warnings, a count of zero left out. */
export function findingCounts(issues: AccessibilityIssueDto[]): { text: string; kind: "error" | "warning" }[] {
  const parts: { text: string; kind: "error" | "warning" }[] = [];
  for (const kind of ["error", "warning"] as const) {
    const n = issues.filter((issue) => issue.severity === kind).length;
    if (n) parts.push({ text: `${n} ${kind}${plural(n)}`, kind });
  }
  return parts;
}

export function AccessibilityDialog({ open, onClose, onToast }: AccessibilityDialogProps) {
  const [issues, setIssues] = useState<AccessibilityIssueDto[]>([]);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setChecking(true);
    checkAccessibility()
      .then((found) => live && setIssues(found))
      .catch((error) => {
        if (!live) return;
        setIssues([]);
        onToast(errorText(error), "error");
      })
      .finally(() => live && setChecking(false));
    return () => {
      live = false;
    };
  }, [open, onToast]);

  if (!open) return null;
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/30">
      <div role="dialog" aria-modal="true" aria-label="Accessibility Check"
        className="flex max-h-[80vh] w-[640px] flex-col rounded-lg bg-white shadow-2xl">
        <div className="flex items-center justify-between border-b border-gray-200 px-4 py-3">
          <h2 className="text-base font-semibold text-gray-800">Accessibility Check</h2>
          <button type="button" aria-label="Close" onClick={onClose} className="px-2 text-gray-500">✕</button>
        </div>
        <div className="space-y-2 overflow-y-auto px-4 py-3 text-sm">
          {checking ? (
            <p>Checking document…</p>
          ) : issues.length === 0 ? (
            <p>No accessibility issues found.</p>
          ) : (
            <>
              <p data-testid="accessibility-summary" className="flex gap-3 font-semibold">
                {findingCounts(issues).map((part) => (
                  <span key={part.kind} className={part.kind === "error" ? "text-red-700" : "text-amber-700"}>
                    {part.text}</span>
                ))}
              </p>
              {issues.map((issue, i) => (
                <div key={i} data-testid="accessibility-finding"
                  className={`rounded border p-2 ${BOX[issue.severity] ?? "border-gray-300 bg-gray-50 text-gray-800"}`}>
                  <div className="font-mono font-semibold">
                    {issue.code}{issue.page !== null && issue.page !== undefined && <span> · Page {issue.page + 1}</span>}
                  </div>
                  <div>{issue.message}</div>
                </div>
              ))}
            </>
          )}
        </div>
        <div className="flex justify-end border-t border-gray-200 px-4 py-3">
          <button type="button" onClick={onClose} className="rounded border border-gray-300 px-4 py-1.5 hover:bg-gray-100">
            Close</button>
        </div>
      </div>
    </div>
  );
}

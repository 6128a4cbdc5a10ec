// The root's review-package handlers: export the open document's annotations
// to a package file, and import one, asking before a package made for another
// document is merged in. Plain functions of their dependencies.
import { pickedPath } from "../api/adapter";
import * as api from "../api/commands";
import { errorText, hasMarker, MARKERS } from "../api/helpers";
import { openDialog, saveDialog } from "../api/shell";
import type { ShowToast } from "./toasts";

const REVIEW_FILTER = [{ name: "Review package", extensions: ["json"] }];
export const MISMATCH_QUESTION = "Import anyway? Annotations may not align with this document.";

export interface ReviewDeps {
  hasDocument: boolean;
  showToast: ShowToast;
  redraw: () => void;
  setLoading: (loading: boolean) => void;
  /** The yes/no question of a mismatching package; true imports it anyway. */
  confirm: (question: string) => boolean;
}

export async function exportReview(deps: ReviewDeps): Promise<void> {
  if (!deps.hasDocument) return;
  const path = await saveDialog({ defaultPath: "review-package.json", filters: REVIEW_FILTER }).catch(() => null);
  if (!path) return;
  try {
    const n = await api.saveReviewPackage(path);
    deps.showToast(`Exported ${n} annotation(s) for shared review.`, "success");
  } catch (error) {
    deps.showToast(errorText(error), "error");
  }
}

export async function importReview(deps: ReviewDeps): Promise<void> {
  if (!deps.hasDocument) return;
  const picked = await openDialog({ multiple: false, filters: REVIEW_FILTER }).catch(() => null);
  const path = pickedPath(Array.isArray(picked) ? picked[0] : picked);
  if (!path) return;
  deps.setLoading(true);
  try {
    const n = await api.loadReviewPackage(path, true, false);
    deps.showToast(`Imported ${n} annotation(s) from review package.`, "success");
    deps.redraw();
  } catch (error) {
    if (!hasMarker(error, MARKERS.fingerprintMismatch)) {
      deps.showToast(errorText(error), "error");
      return;
    }
    if (!deps.confirm(`${errorText(error)}\n\n${MISMATCH_QUESTION}`)) return;
    try {
      const n = await api.loadReviewPackage(path, true, true);
      deps.showToast(`Imported ${n} annotation(s) (fingerprint override).`, "info");
      deps.redraw();
    } catch (again) {
      deps.showToast(errorText(again), "error");
    }
  } finally {
    deps.setLoading(false);
  }
}

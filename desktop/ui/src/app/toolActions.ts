// The root's side of the page tools: the stamp chosen, the signature waiting
// to be placed (an image or a digital signing request), fill mode, the
// comment handed to the page view, and the rectangle of a new form field.
import { useCallback, useState } from "react";
import * as api from "../api/commands";
import { errorText, runSigningRequest } from "../api/helpers";
import type { DocInfo, FocusedComment, PendingImageSignature, SigningRequest } from "../api/types";
import { DEFAULT_STAMP_ID, presetById } from "../page/tools/stampPresets";
import type { ShowToast } from "./toasts";

export interface PendingSignatures {
  image: PendingImageSignature | null;
  digital: SigningRequest | null;
}

export interface PlaceSignatureDeps {
  pending: PendingSignatures;
  currentPage: number;
  toast: ShowToast;
  redraw: () => void;
  setLoading: (loading: boolean) => void;
  setDocInfo: (doc: DocInfo) => void;
  /** Forgets the digital request and ends the signature tool. */
  endDigital: () => void;
}

/** Places the pending signature in the page view's box: one signing call for every chosen page, or the image here. */
export async function placeSignature(deps: PlaceSignatureDeps, x: number, y: number, width: number, height: number) {
  const { pending, currentPage, toast } = deps;
  const rect: [number, number, number, number] = [x, y, x + width, y + height];
  deps.setLoading(true);
  try {
    if (pending.digital) {
      const request = pending.digital;
      // Forgotten before signing: a second rectangle while this one signs must not sign again.
      deps.endDigital();
      const pages = request.pageIndices.length ? request.pageIndices : [currentPage];
      const placements = pages.map((page_index) => ({ page_index, rect }));
      try {
        toast(await runSigningRequest(request, pages[0], rect, placements), "success");
        deps.setDocInfo(await api.getDocInfo());
        deps.redraw();
      } catch (error) {
        toast(errorText(error), "error");
      }
    } else if (pending.image) {
      const sig = pending.image;
      try {
        await api.addImageSignature([currentPage], x, y, width, height, sig.rgbBase64, sig.alphaBase64, sig.imgWidth,
          sig.imgHeight, "Signature");
        toast(`Signature placed on page ${currentPage + 1}. Click to place more, or press Esc to finish.`, "success");
        deps.redraw();
      } catch (error) {
        toast(errorText(error), "error");
      }
    }
  } finally {
    deps.setLoading(false);
  }
}

export const FILL_OFF = "Form fill mode off";

/** Turning fill mode on reports how many fields there are; off says so. */
export async function announceFillMode(on: boolean, toast: ShowToast): Promise<void> {
  if (!on) return toast(FILL_OFF, "info");
  try {
    const n = (await api.getFormFields()).length;
    if (n === 0) toast("No interactive form fields detected. Use 'Add Field' to create fillable fields.", "info");
    else toast(`${n} form field${n > 1 ? "s" : ""} found. Click fields on the page to fill them.`, "success");
  } catch {
    toast("Click fields on the page to fill them", "info");
  }
}

export type FieldRect = [number, number, number, number];

export function useToolState() {
  const [stampId, setStampId] = useState(DEFAULT_STAMP_ID);
  const [pending, setPending] = useState<PendingSignatures>({ image: null, digital: null });
  const [formFillMode, setFormFillMode] = useState(false);
  const [focusedComment, setFocusedComment] = useState<FocusedComment | null>(null);
  const [fieldRect, setFieldRect] = useState<FieldRect | null>(null);
  const clearSignatures = useCallback(() => setPending({ image: null, digital: null }), []);
  return {
    stampId, setStampId, stamp: presetById(stampId), pending, setPending, clearSignatures, formFillMode,
    setFormFillMode, focusedComment, setFocusedComment, fieldRect, setFieldRect,
  };
}

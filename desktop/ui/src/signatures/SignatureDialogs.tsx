// Where the signature wizard and the signature list mount in the root, and
// the root's side of the wizard's hand-over: the signature waiting to be
// placed, the signature tool, and the toast that says what to do next.
import { useCallback, useRef } from "react";
import type { SigningRequest } from "../api/types";
import type { ShowToast } from "../app/toasts";
import type { PendingSignatures } from "../app/toolActions";
import { DigitalSignaturesDialog } from "./DigitalSignaturesDialog";
import { SignatureWizard } from "./SignatureWizard";

export const SIGNATURE_SLOTS = { wizard: "signatureWizard", list: "signatures" } as const;

/**
 * Opening and closing the wizard's slot. `open(afterClose)` runs `afterClose`
 * once when the wizard next closes, by any route (Cancel, ×, a hand-over):
 * Sign & Send's sign-first flow reopens itself that way.
 */
export function useSignatureWizardSlot(openSlot: (slot: string) => void, closeSlot: (slot: string) => void) {
  const afterClose = useRef<(() => void) | null>(null);
  const open = useCallback((then: (() => void) | null = null) => {
    afterClose.current = then;
    openSlot(SIGNATURE_SLOTS.wizard);
  }, [openSlot]);
  const close = useCallback(() => {
    closeSlot(SIGNATURE_SLOTS.wizard);
    const then = afterClose.current;
    afterClose.current = null;
    then?.();
  }, [closeSlot]);
  return { open, close };
}

export type SignatureWizardSlot = ReturnType<typeof useSignatureWizardSlot>;

export const IMAGE_PLACEMENT_TOAST = "Click anywhere on the page to place the signature. Press Esc when done.";

export function digitalPlacementToast(request: SigningRequest): string {
  const n = request.pageIndices.length;
  const base = "Draw a rectangle on the page where you want to place the digital signature";
  return n > 1 ? `${base} (will be stamped on ${n} pages)` : base;
}

export interface SignatureDialogsProps {
  open: Record<string, boolean>;
  close: (slot: string) => void;
  wizard: SignatureWizardSlot;
  pageCount: number;
  currentPage: number;
  toast: ShowToast;
  /** Starts placement with this signature waiting, and says how. */
  startPlacement: (pending: PendingSignatures, message: string) => void;
}

export function SignatureDialogs({ open, close, wizard, pageCount, currentPage, toast, startPlacement }: SignatureDialogsProps) {
  return (
    <>
      {open[SIGNATURE_SLOTS.wizard] && (
        <SignatureWizard pageCount={pageCount} currentPage={currentPage} onClose={wizard.close}
          onApplyImage={(rgbBase64, alphaBase64, imgWidth, imgHeight, pageIndices) => startPlacement({
            image: { rgbBase64, alphaBase64, imgWidth, imgHeight, pageIndices }, digital: null,
          }, IMAGE_PLACEMENT_TOAST)}
          onSignDigital={(request) => startPlacement({ image: null, digital: request }, digitalPlacementToast(request))} />
      )}
      {open[SIGNATURE_SLOTS.list] && (
        <DigitalSignaturesDialog onClose={() => close(SIGNATURE_SLOTS.list)} toast={toast} onAddSignature={() => {
          close(SIGNATURE_SLOTS.list);
          wizard.open();
        }} />
      )}
    </>
  );
}

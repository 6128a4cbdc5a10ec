// Where the signature wizard and the signature list mount in the root, and
// the root's side of the wizard's hand-over: the signature waiting to be
// placed, the signature tool, and the toast that says what to do next.
import { type MutableRefObject, useCallback, useRef } from "react";
import type { SigningRequest } from "../api/types";
import type { ShowToast } from "../app/toasts";
import type { PendingSignatures } from "../app/toolActions";
import { DigitalSignaturesDialog } from "./DigitalSignaturesDialog";
import { SignatureWizard } from "./SignatureWizard";

export const SIGNATURE_SLOTS = { wizard: "signatureWizard", list: "signatures" } as const;

type Then = MutableRefObject<(() => void) | null>;

function runOnce(then: Then) {
  const run = then.current;
  then.current = null;
  run?.();
}

/**
 * Opening and closing the wizard's slot. `open(afterClose)` runs `afterClose`
 * once the wizard is done with: when it closes without a signature (Cancel,
 * ×), or, when it hands one over to be placed on the page, once the root
 * reports the placement ended. Sign & Send's sign-first flow reopens itself
 * that way, and then finds the signature placed.
 */
export function useSignatureWizardSlot(openSlot: (slot: string) => void, closeSlot: (slot: string) => void) {
  const afterClose = useRef<(() => void) | null>(null);
  const afterPlacement = useRef<(() => void) | null>(null);
  const open = useCallback((then: (() => void) | null = null) => {
    afterClose.current = then;
    openSlot(SIGNATURE_SLOTS.wizard);
  }, [openSlot]);
  const close = useCallback(() => {
    closeSlot(SIGNATURE_SLOTS.wizard);
    runOnce(afterClose);
  }, [closeSlot]);
  const handOver = useCallback(() => {
    afterPlacement.current = afterClose.current;
    afterClose.current = null;
  }, []);
  const placementEnded = useCallback(() => runOnce(afterPlacement), []);
  return { open, close, handOver, placementEnded };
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
  const handOver = (pending: PendingSignatures, message: string) => {
    wizard.handOver();
    startPlacement(pending, message);
  };
  return (
    <>
      {open[SIGNATURE_SLOTS.wizard] && (
        <SignatureWizard pageCount={pageCount} currentPage={currentPage} onClose={wizard.close}
          onApplyImage={(rgbBase64, alphaBase64, imgWidth, imgHeight, pageIndices) => handOver({
            image: { rgbBase64, alphaBase64, imgWidth, imgHeight, pageIndices }, digital: null,
          }, IMAGE_PLACEMENT_TOAST)}
          onSignDigital={(request) => handOver({ image: null, digital: request }, digitalPlacementToast(request))} />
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

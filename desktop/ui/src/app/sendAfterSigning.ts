// Sign & Send's sign-first flow: "Add signature…" opens the signature
// wizard with a return flag set; when the wizard's slot closes while the
// flag is set, the flag is cleared and Sign & Send opens again, so that it
// checks the signatures afresh.
import { useCallback, useEffect, useRef } from "react";

const SIGN_SEND_SLOT = "signSend";
const SIGNATURE_WIZARD_SLOT = "signatureWizard";

/** Returns the sign-first action; `wizardOpen` is the wizard slot's flag. */
export function useSendAfterSigning(wizardOpen: boolean, openDialog: (slot: string) => void): () => void {
  const returnToSend = useRef(false);
  const wasOpen = useRef(wizardOpen);
  useEffect(() => {
    const closed = wasOpen.current && !wizardOpen;
    wasOpen.current = wizardOpen;
    if (!closed || !returnToSend.current) return;
    returnToSend.current = false;
    openDialog(SIGN_SEND_SLOT);
  }, [wizardOpen, openDialog]);
  return useCallback(() => {
    returnToSend.current = true;
    openDialog(SIGNATURE_WIZARD_SLOT);
  }, [openDialog]);
}

// The root's start-up check: once per launch, 2000 ms after the root started,
// an offer is kept for the Update dialog and announced by a toast; nothing
// else shows anything.
import { useEffect, useState } from "react";
import type { ShowToast } from "../app/toasts";
import { checkForUpdate } from "./updateFlow";
import type { UpdateCheckResult } from "./updateModel";

export const STARTUP_CHECK_MS = 2000;

/** The offer the start-up check found, or null. */
export function useStartupUpdateCheck(showToast: ShowToast): UpdateCheckResult | null {
  const [offer, setOffer] = useState<UpdateCheckResult | null>(null);
  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      checkForUpdate().then((result) => {
        if (!live || !result.available) return;
        setOffer(result);
        showToast(`Velora ${result.version} is available`, "info");
      }, (error) => console.info("[OTA] Update check failed:", error));
    }, STARTUP_CHECK_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [showToast]);
  return offer;
}

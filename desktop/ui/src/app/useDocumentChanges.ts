// A count of the backend's "document-changed" events: a panel that lists
// what the document holds (comments, signatures) lists it again on every
// edit, save and undo, whichever part of the interface made it.
import { useEffect, useState } from "react";
import { listen } from "../api/shell";

export function useDocumentChanges(): number {
  const [changes, setChanges] = useState(0);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let live = true;
    listen("document-changed", () => setChanges((n) => n + 1)).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    }, () => {});
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return changes;
}

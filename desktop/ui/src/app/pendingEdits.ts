// Edits the page view holds that the document does not have yet (a form field
// being typed in, staged text edits): the root writes them before a save, a
// tab switch, a close or a quit, so none is lost or lands in another document.

type Flush = () => Promise<void>;

const flushers = new Set<Flush>();

/** Registers a writer of held edits; returns its removal. */
export function holdPendingEdits(flush: Flush): () => void {
  flushers.add(flush);
  return () => void flushers.delete(flush);
}

/** Writes every held edit; a failing writer reports its own failure and does not stop the others. */
export async function flushPendingEdits(): Promise<void> {
  for (const flush of [...flushers]) await flush().catch(() => {});
}

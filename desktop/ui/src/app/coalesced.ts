// A refresh that events ask for faster than it runs: at once when idle, then
// not again for `gapMs` after each run, and once at the end of that gap for
// any number of asks meanwhile. A batch of hundreds of edits so costs a
// refresh a gap, not one an edit contending with the edits themselves.
/** Runs `task` at once when idle; asks during a run or the `gapMs` after it make one more run, then. */
export function coalesced(task: () => Promise<unknown>, gapMs: number): () => void {
  let busy = false;
  let again = false;
  const run = () => {
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    again = false;
    void task().catch(() => undefined).finally(() => {
      setTimeout(() => {
        busy = false;
        if (again) run();
      }, gapMs);
    });
  };
  return run;
}

// A refresh that events ask for faster than it runs: one run at a time, and
// at most one more after it, however many asked meanwhile.
/** Runs `task` one at a time; calls while it runs ask for one more run after it. */
export function coalesced(task: () => Promise<unknown>): () => void {
  let running = false;
  let again = false;
  const run = () => {
    if (running) {
      again = true;
      return;
    }
    running = true;
    void task().catch(() => undefined).finally(() => {
      running = false;
      if (!again) return;
      again = false;
      run();
    });
  };
  return run;
}

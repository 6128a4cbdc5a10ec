// An in-page backend for the few tests that need scripted answers: it records
// every call and answers from a script the test puts on the page before load.
import type { Backend, OpenDialogResult, Unlisten } from "./backendTypes";

export type ScriptedAnswer = { value: unknown } | { error: string };

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface RecorderScript {
  /** Per command: one answer for every call, or a list used in turn (the last repeats). */
  answers?: Record<string, ScriptedAnswer | ScriptedAnswer[]>;
  /** Answers of the open and save dialogs, taken in turn; none left = cancelled. */
  dialogs?: OpenDialogResult[];
  /** Bytes returned by readFile, by path. */
  files?: Record<string, number[]>;
  /** Filled by the recorder. */
  calls?: RecordedCall[];
  /** Installed by the recorder: delivers an event to the page's listeners. */
  emit?: (event: string, payload?: unknown) => void;
  /** Installed by the recorder: asks the page to close the window. */
  requestClose?: () => void;
}

declare global {
  interface Window {
    __VELORA_RECORDER__?: RecorderScript;
  }
}

export function findRecorder(): RecorderScript | null {
  return typeof window !== "undefined" && window.__VELORA_RECORDER__ ? window.__VELORA_RECORDER__ : null;
}

const CLOSE_EVENT = "window:close-requested";

function nextAnswer(script: RecorderScript, cmd: string): ScriptedAnswer | undefined {
  const entry = script.answers?.[cmd];
  if (!Array.isArray(entry)) return entry;
  return entry.length > 1 ? entry.shift() : entry[0];
}

export function recorderBackend(script: RecorderScript): Backend {
  const calls = (script.calls ??= []);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();

  const subscribe = (event: string, handler: (payload: unknown) => void): Unlisten => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set!.delete(handler);
  };
  script.emit = (event, payload = null) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  };
  script.requestClose = () => script.emit!(CLOSE_EVENT);

  const nextDialog = async (): Promise<OpenDialogResult> => script.dialogs?.shift() ?? null;

  return {
    async invoke(cmd, args) {
      calls.push({ cmd, args: structuredClone(args) });
      const answer = nextAnswer(script, cmd);
      if (!answer) throw `Command ${cmd} not found`;
      if ("error" in answer) throw answer.error;
      return structuredClone(answer.value);
    },
    listen: async (event, handler) => subscribe(event, handler),
    openDialog: nextDialog,
    saveDialog: async () => {
      const answer = await nextDialog();
      return typeof answer === "string" ? answer : null;
    },
    async readFile(path, maxBytes) {
      const bytes = script.files?.[path];
      if (!bytes) throw `File not readable: ${path}`;
      if (maxBytes !== undefined && bytes.length > maxBytes) throw `File too large: ${path}`;
      return Uint8Array.from(bytes);
    },
    onCloseRequested: async (handler) => subscribe(CLOSE_EVENT, () => handler()),
  };
}

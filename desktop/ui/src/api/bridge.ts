// The desktop shell's bridge: a script the shell injects before the page loads
// defines `window.__VELORA__` with `invoke` (commands, and the shell's own
// facilities under "shell:" names) and `listen` (backend events).
import type { Backend, OpenDialogResult, Unlisten } from "./adapter";

export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> | Unlisten;
}

declare global {
  interface Window {
    __VELORA__?: ShellBridge;
  }
}

export const SHELL = {
  openDialog: "shell:open_dialog",
  saveDialog: "shell:save_dialog",
  readFile: "shell:read_file",
  closeRequested: "window:close-requested",
} as const;

export function findBridge(): ShellBridge | null {
  const bridge = typeof window !== "undefined" ? window.__VELORA__ : undefined;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

function decodeBytes(value: unknown): Uint8Array {
  if (typeof value === "string") return Uint8Array.from(atob(value), (c) => c.charCodeAt(0));
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw "Unexpected file data from the shell";
}

export function bridgeBackend(bridge: ShellBridge): Backend {
  const listen = async (event: string, handler: (payload: unknown) => void) => bridge.listen(event, handler);
  return {
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    listen,
    openDialog: (options) => bridge.invoke(SHELL.openDialog, { ...options }) as Promise<OpenDialogResult>,
    saveDialog: (options) => bridge.invoke(SHELL.saveDialog, { ...options }) as Promise<string | null>,
    readFile: async (path) => decodeBytes(await bridge.invoke(SHELL.readFile, { path })),
    onCloseRequested: (handler) => listen(SHELL.closeRequested, () => handler()),
  };
}

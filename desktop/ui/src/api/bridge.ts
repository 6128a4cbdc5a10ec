// The desktop shell's bridge: the script the shell injects at document start
// defines `window.__QUIRA_SHELL__` with commands, events, dialogs, reading a
// picked file and the window's close request.
import type { Backend, OpenDialogOptions, OpenDialogResult, SaveDialogOptions, Unlisten } from "./backendTypes";

export interface ShellBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<Unlisten>;
  dialog: {
    open(options: OpenDialogOptions): Promise<OpenDialogResult>;
    save(options: SaveDialogOptions): Promise<string | null>;
  };
  fs: { readFile(path: string, maxBytes?: number): Promise<Uint8Array> };
  images?: { page(index: number, dpi: number, tag: string): string; thumbnail(index: number, tag: string): string };
  window: { onCloseRequested(handler: (event: { preventDefault(): void }) => void): Promise<Unlisten> };
}

declare global {
  interface Window {
    __QUIRA_SHELL__?: ShellBridge;
  }
}

export function findBridge(): ShellBridge | null {
  const bridge = typeof window !== "undefined" ? window.__QUIRA_SHELL__ : undefined;
  return bridge && typeof bridge.invoke === "function" ? bridge : null;
}

export function bridgeBackend(bridge: ShellBridge): Backend {
  return {
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    listen: (event, handler) => bridge.listen(event, (message) => handler(message.payload)),
    openDialog: (options) => bridge.dialog.open(options),
    saveDialog: (options) => bridge.dialog.save(options),
    readFile: (path, maxBytes) => bridge.fs.readFile(path, maxBytes),
    pageImageUrl: bridge.images ? (index, dpi, tag) => bridge.images!.page(index, dpi, tag) : undefined,
    thumbnailUrl: bridge.images ? (index, tag) => bridge.images!.thumbnail(index, tag) : undefined,
    // The interface always answers a close request with its own quit flow.
    onCloseRequested: (handler) =>
      bridge.window.onCloseRequested((event) => {
        event.preventDefault();
        handler();
      }),
  };
}

// What every backend offers the page, and the dialog records it passes: the
// adapter and the three backends (bridge, recorder, test host) all import
// these from here, so none of them imports another for its types.
export type Unlisten = () => void;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type PickedPath = string | { path: string };
export type OpenDialogResult = PickedPath | PickedPath[] | null;

export interface Backend {
  /** Calls a command with one object of arguments; rejects with the backend's text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a backend event; resolves once events are being delivered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  openDialog(options: OpenDialogOptions): Promise<OpenDialogResult>;
  saveDialog(options: SaveDialogOptions): Promise<string | null>;
  /** Bytes of a file the user picked in a dialog of this run; a file over maxBytes is refused unread. */
  readFile(path: string, maxBytes?: number): Promise<Uint8Array>;
  /** An address an <img> loads the page's PNG from, when the backend serves page images so (else absent). */
  pageImageUrl?(pageIndex: number, dpi: number, tag: string): string;
  /** The same for a page's thumbnail. */
  thumbnailUrl?(pageIndex: number, tag: string): string;
  /** The window's close button; the window never closes by itself. */
  onCloseRequested(handler: () => void): Promise<Unlisten>;
}

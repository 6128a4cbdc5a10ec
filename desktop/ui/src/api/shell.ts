// The shell services the interface uses directly: backend events, the native
// file dialogs, reading a picked file, and the window's close request.
import { backend } from "./adapter";
import type { OpenDialogOptions, OpenDialogResult, SaveDialogOptions, Unlisten } from "./backendTypes";
import type { CloudSource, DocumentSaveDone, FileOpenPayload, FirstPagePreview } from "./types";

export interface EventPayloads {
  "ocr-progress": unknown;
  "batch-progress": unknown;
  "batch-ocr-progress": unknown;
  "paddle-ocr-download": unknown;
  "scan-progress": { percent: number };
  "first-page-ready": FirstPagePreview;
  "document-changed": null;
  "document-save-done": DocumentSaveDone;
  "document-save-error": { message: string };
  "cloud-upload-done": CloudSource & { message: string };
  "cloud-upload-error": { message: string; conflict?: boolean; remote_modified?: number };
  "file-open-request": FileOpenPayload;
  "app-quit-requested": null;
}

export type EventName = keyof EventPayloads;

export function listen<E extends EventName>(
  event: E, handler: (payload: EventPayloads[E]) => void,
): Promise<Unlisten> {
  return backend().listen(event, handler as (payload: unknown) => void);
}

export const openDialog = (options: OpenDialogOptions): Promise<OpenDialogResult> => backend().openDialog(options);
export const saveDialog = (options: SaveDialogOptions): Promise<string | null> => backend().saveDialog(options);
export const readFile = (path: string, maxBytes?: number): Promise<Uint8Array> => backend().readFile(path, maxBytes);
/** Where an <img> loads a page image from directly; null when the backend only answers render_page. */
export const pageImageUrl = (pageIndex: number, dpi: number, tag: string): string | null =>
  backend().pageImageUrl?.(pageIndex, dpi, tag) ?? null;
export const thumbnailUrl = (pageIndex: number, tag: string): string | null =>
  backend().thumbnailUrl?.(pageIndex, tag) ?? null;
let imageTags = 0;
/** A tag no image address of this page has carried: an address then always means the same pixels. */
export function freshImageTag(): string {
  imageTags += 1;
  return String(imageTags);
}

/** Resolves with the image once loaded and decoded (held, the page's own <img> of the address takes it from memory). */
export function loadImage(src: string): Promise<HTMLImageElement> {
  const image = new Image();
  image.src = src;
  return image.decode().then(() => image);
}
/** Drops what a loaded image holds, so that the browser frees its pixels once no element shows them. */
export function releaseImage(image: HTMLImageElement | null): void {
  if (image) image.src = "";
}
export const onCloseRequested = (handler: () => void): Promise<Unlisten> => backend().onCloseRequested(handler);

export const PDF_FILTER = [{ name: "PDF Files", extensions: ["pdf"] }];

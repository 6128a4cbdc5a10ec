// What each page tool does once a rectangle is drawn, a point clicked or its
// dialog confirmed: the command it sends, the box it hands to the root, and
// the toast it shows. Pure of React, so the tables in vitest drive it through
// the recorder.
import * as api from "../../api/commands";
import { bytesToBase64, errorText, formatRedactionSummary } from "../../api/helpers";
import type { PageInfo, PendingImageSignature } from "../../api/types";
import type { ShowToast } from "../../app/toasts";
import type { Point } from "../mapping";
import { screenToPdf } from "../mapping";
import type { LoadedImage } from "./imagePicker";
import {
  areaLabel, DIGITAL_SIGNATURE_BOX, distanceLabel, fitAspect, IMAGE_SIGNATURE_WIDTH, isClick, NOTE_BOX, originalSize, placeAtPoint,
  rotationOf, screenRectToPdf, stampBoxAt, topLeft,
} from "./placement";
import type { PdfBox, PdfRect } from "./placement";
import { dynamicTextOf } from "./stampPresets";
import type { StampPreset } from "./stampPresets";

export type DialogKind = "note" | "link" | "signature";

export interface ToolDialogState {
  kind: DialogKind;
  rect: PdfRect;
  text: string;
}

export interface ToolDeps {
  pageIndex: number;
  info: PageInfo | null;
  s: number;
  toast: ShowToast;
  /** Raises the page view's own render counter. */
  redraw: () => void;
  onDocumentModified: () => void;
  stamp: StampPreset | null;
  image: LoadedImage | null;
  pendingImageSignature: PendingImageSignature | null;
  pendingDigitalSignature: boolean;
  onPlaceSignature: (x: number, y: number, width: number, height: number) => void;
  onPlaceFormField: (x1: number, y1: number, x2: number, y2: number) => void;
  openDialog: (dialog: ToolDialogState) => void;
  confirm: (question: string) => boolean;
  now?: () => Date;
}

export const REDACT_QUESTION =
  "Apply redaction now? This permanently removes the text, graphics and image pixels under the mark.\n\n" +
  "Cancel keeps it as a pending mark; pending marks are applied automatically when the document is saved.";
export const LINK_SCHEMES_ONLY = "Links may use http, https or mailto only";
export const IMAGE_PLACED = "Image placed. Click to place again, or press Esc to finish.";

const MARKUP: Record<string, [(p: number, x1: number, y1: number, x2: number, y2: number) => Promise<unknown>, string]> = {
  highlight: [api.addHighlight, "Highlight added"],
  underline: [api.addUnderlineAnnotation, "Underline added"],
  strikeout: [api.addStrikeoutAnnotation, "Strikethrough added"],
};

/** Runs one command: the success toast and a redraw, or "Failed: {}" (or the given prefix). */
async function attempt(deps: ToolDeps, run: () => Promise<unknown>, success: string, failure = "Failed: ") {
  try {
    await run();
    deps.toast(success, "success");
    deps.redraw();
    return true;
  } catch (error) {
    deps.toast(`${failure}${errorText(error)}`, "error");
    return false;
  }
}

/**
 * The scheme of an address when it names one (RFC 3986 grammar); "host:8080"
 * names a port, not a scheme. Mirrors the backend's rule.
 */
export function linkScheme(address: string): string | null {
  const match = /^([A-Za-z][A-Za-z0-9+.-]*):(.*)$/s.exec(address);
  if (!match) return null;
  if (/^\d+([/?#]|$)/.test(match[2])) return null;
  return match[1].toLowerCase();
}

/** Whether the link tool may send the address (a bare address gets https:// from the backend). */
export function linkAllowed(address: string): boolean {
  const scheme = linkScheme(address.trim());
  return scheme === null || scheme === "http" || scheme === "https" || scheme === "mailto";
}

function rectBox(r: PdfRect): PdfBox {
  return { x: r.x1, y: r.y1, width: r.x2 - r.x1, height: r.y2 - r.y1 };
}

export async function placeImage(deps: ToolDeps, box: PdfBox): Promise<void> {
  const image = deps.image;
  if (!image) return;
  const placed = await attempt(deps, () => api.insertImageAt(deps.pageIndex, box.x, box.y, box.width, box.height,
    bytesToBase64(image.bytes)), IMAGE_PLACED, "Failed to place image: ");
  if (placed) deps.onDocumentModified();
}

function placeSignatureAt(deps: ToolDeps, p: Point): boolean {
  const sig = deps.pendingImageSignature;
  let box: PdfBox;
  if (sig) box = placeAtPoint(p, IMAGE_SIGNATURE_WIDTH, (IMAGE_SIGNATURE_WIDTH * sig.imgHeight) / sig.imgWidth, deps.info);
  else if (deps.pendingDigitalSignature) box = placeAtPoint(p, DIGITAL_SIGNATURE_BOX.width, DIGITAL_SIGNATURE_BOX.height, deps.info);
  else return false;
  deps.onPlaceSignature(box.x, box.y, box.width, box.height);
  return true;
}

async function clickAction(tool: string, p: Point, deps: ToolDeps): Promise<void> {
  if (tool === "stamp" && deps.stamp) {
    const box = stampBoxAt(p, deps.s);
    const preset = deps.stamp;
    await attempt(deps, () => api.addStampAnnotation(deps.pageIndex, box.x, box.y, box.width, box.height, preset.label,
      preset.theme, dynamicTextOf(preset, deps.now?.())), "Stamp applied", "Failed to apply stamp: ");
  } else if (tool === "signature") {
    placeSignatureAt(deps, p);
  } else if (tool === "insertImage" && deps.image) {
    const size = originalSize(deps.image.width, deps.image.height, deps.info);
    await placeImage(deps, placeAtPoint(p, size.width, size.height, deps.info));
  } else if (tool === "note") {
    deps.openDialog({ kind: "note", rect: { x1: p.x, y1: p.y - NOTE_BOX.height, x2: p.x + NOTE_BOX.width, y2: p.y }, text: "" });
  }
}

async function redact(r: PdfRect, deps: ToolDeps): Promise<void> {
  try {
    await api.addRedaction(deps.pageIndex, r.x1, r.y1, r.x2, r.y2);
  } catch (error) {
    deps.toast(`Failed: ${errorText(error)}`, "error");
    return;
  }
  deps.redraw();
  if (!deps.confirm(REDACT_QUESTION)) {
    deps.toast("Redaction marked (will be applied on save)", "info");
    return;
  }
  try {
    const result = await api.applyRedactions(deps.pageIndex);
    deps.toast(formatRedactionSummary(result), "success");
    deps.redraw();
    deps.onDocumentModified();
  } catch (error) {
    deps.toast(`Failed: ${errorText(error)}`, "error");
  }
}

async function dragAction(tool: string, r: PdfRect, deps: ToolDeps, shift: boolean): Promise<void> {
  const { pageIndex: page } = deps;
  const markup = MARKUP[tool];
  if (markup) {
    await attempt(deps, () => markup[0](page, r.x1, r.y1, r.x2, r.y2), markup[1]);
    return;
  }
  switch (tool) {
    case "measureArea": {
      const label = areaLabel(Math.abs(r.x2 - r.x1), Math.abs(r.y2 - r.y1));
      await attempt(deps, () => api.addMeasurementArea(page, r.x1, r.y1, r.x2, r.y2, label), `Area: ${label}`);
      return;
    }
    case "stamp": {
      const preset = deps.stamp;
      if (!preset) return;
      await attempt(deps, () => api.addStampAnnotation(page, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1, preset.label,
        preset.theme, dynamicTextOf(preset, deps.now?.())), "Stamp applied", "Failed to apply stamp: ");
      return;
    }
    case "redact": return redact(r, deps);
    case "link": return deps.openDialog({ kind: "link", rect: r, text: "https://" });
    case "formField": return deps.onPlaceFormField(r.x1, r.y1, r.x2, r.y2);
    case "note": return deps.openDialog({ kind: "note", rect: r, text: "" });
    case "signature": {
      const sig = deps.pendingImageSignature;
      const box = sig ? fitAspect(r, sig.imgWidth, sig.imgHeight, rotationOf(deps.info)) : rectBox(r);
      if (sig || deps.pendingDigitalSignature) return deps.onPlaceSignature(box.x, box.y, box.width, box.height);
      return deps.openDialog({ kind: "signature", rect: r, text: "" });
    }
    case "insertImage": {
      const image = deps.image;
      if (!image) return;
      await placeImage(deps, shift ? rectBox(r) : fitAspect(r, image.width, image.height, rotationOf(deps.info)));
      return;
    }
  }
}

/** A rectangle tool's release: a click below 4 pixels at its top-left corner, else a drag. */
export async function releaseRectangle(tool: string, a: Point, b: Point, deps: ToolDeps, shift = false) {
  if (isClick(a, b)) {
    const corner = topLeft(a, b);
    return clickAction(tool, screenToPdf(corner.x, corner.y, deps.info, deps.s), deps);
  }
  return dragAction(tool, screenRectToPdf(a, b, deps.info, deps.s), deps, shift);
}

export interface DialogFields {
  text: string;
  name: string;
  reason: string;
}

/** Confirms the tool dialog; blank required fields close it without a command. */
export async function confirmDialog(dialog: ToolDialogState, fields: DialogFields, deps: ToolDeps): Promise<void> {
  const { rect: r } = dialog;
  const page = deps.pageIndex;
  if (dialog.kind === "note") {
    if (!fields.text.trim()) return;
    await attempt(deps, () => api.addNote(page, r.x1, r.y2, fields.text), "Note added");
  } else if (dialog.kind === "link") {
    const address = fields.text.trim();
    if (!address) return;
    if (!linkAllowed(address)) {
      deps.toast(LINK_SCHEMES_ONLY, "error");
      return;
    }
    await attempt(deps, () => api.addLink(page, r.x1, r.y1, r.x2, r.y2, address), "Link added");
  } else {
    if (!fields.name.trim()) return;
    await attempt(deps, () => api.addSignatureStamp(page, r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1, fields.name,
      fields.reason), "Signature stamp added");
  }
}

/** The second press of the distance tool: the line from the start with its label. */
export async function finishDistance(start: Point, end: Point, deps: ToolDeps): Promise<void> {
  const label = distanceLabel(Math.hypot(end.x - start.x, end.y - start.y));
  await attempt(deps, () => api.addMeasurementLine(deps.pageIndex, start.x, start.y, end.x, end.y, label),
    `Distance: ${label}`);
}

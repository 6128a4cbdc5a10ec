// Shared helpers of the command layer: base64 of byte arrays, the redaction
// summary text, the dispatch of a signing request, and the error markers the
// interface branches on.
import { signWithPfx, signWithPkcs11, signWithSystemCert } from "./commands";
import type { RedactionResult, SignaturePlacement, SigningRequest } from "./types";

const SLICE = 8192;

/** Standard base64 of bytes, converted in slices so huge images stay under argument limits. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(String.fromCharCode.apply(null, Array.from(bytes.subarray(i, i + SLICE))));
  }
  return btoa(parts.join(""));
}

/** "s" unless the count is exactly 1. */
export function plural(n: number): string {
  return n === 1 ? "" : "s";
}

export function formatRedactionSummary(result: RedactionResult): string {
  const removals: [number, string][] = [
    [result.glyphs_removed, "character"],
    [result.paths_modified, "shape"],
    [result.images_modified, "image"],
    [result.annotations_removed, "annotation"],
  ];
  const phrases = removals.filter(([n]) => n !== 0).map(([n, word]) => `${n} ${word}${plural(n)}`);
  const removed = phrases.length ? phrases.join(", ") : "no underlying content";
  const n = result.redactions_applied;
  return `Redacted ${n} area${plural(n)}: ${removed} permanently removed`;
}

/** Calls the signing command of the request's method; resolves to its message text. */
export function runSigningRequest(
  signing: SigningRequest, pageIndex: number, sigRect: [number, number, number, number],
  placements: SignaturePlacement[],
): Promise<string> {
  const { request, signerName, reason, location } = signing;
  switch (request.method) {
    case "pfx":
      return signWithPfx(request.pfxPath, request.pfxPassword, signerName, reason, location, pageIndex, sigRect,
        placements);
    case "system":
      return signWithSystemCert(request.cert.thumbprint, signerName, reason, location, pageIndex, sigRect,
        placements);
    case "pkcs11": {
      const cert = request.cert;
      return signWithPkcs11(cert.module_path ?? "", cert.slot_id ?? null, request.pin, cert.key_id ?? null,
        cert.thumbprint, signerName, reason, location, pageIndex, sigRect, placements);
    }
  }
}

/** The text of a rejection: the string itself, else its message or text form. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

export const MARKERS = {
  passwordRequired: "PASSWORD_REQUIRED",
  invalidPassword: "Invalid password",
  nothingToUndo: "Nothing to undo",
  nothingToRedo: "Nothing to redo",
  cancelled: "cancelled",
  fingerprintMismatch: "fingerprint mismatch",
} as const;

const FILE_MISSING = ["no such file", "not found", "cannot find", "os error 2", "enoent"];

/** Whether a rejection carries the marker (matched as a substring). */
export function hasMarker(error: unknown, marker: string): boolean {
  return errorText(error).includes(marker);
}

/** Whether an open failed because the file is gone (any case). */
export function isFileMissing(error: unknown): boolean {
  const text = errorText(error).toLowerCase();
  return FILE_MISSING.some((pattern) => text.includes(pattern));
}

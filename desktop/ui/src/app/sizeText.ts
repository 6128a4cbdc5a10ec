// The three ways the interface writes a byte count, each where the user reads
// it: the compress dialog's sizes, the optimise toast's sizes, and the
// kilobytes of a finished export.

const KB = 1024;
const MB = 1024 * 1024;

/** Compress dialog: "{k} KB" (whole, at least 1) below one megabyte, else "{m} MB" with two decimals. */
export function compressSizeText(bytes: number): string {
  if (bytes < MB) return `${Math.max(1, Math.round(bytes / KB))} KB`;
  return `${(bytes / MB).toFixed(2)} MB`;
}

/** Optimise toast: "{x} MB" with one decimal above one megabyte, else "{x} KB" without decimals. */
export function optimizeSizeText(bytes: number): string {
  if (bytes > MB) return `${(bytes / MB).toFixed(1)} MB`;
  return `${(bytes / KB).toFixed(0)} KB`;
}

/** Exports: "{k} KB" with one decimal, whatever the size. */
export function exportSizeText(bytes: number): string {
  return `${(bytes / KB).toFixed(1)} KB`;
}

// What the OCR dialogs show, apart from how: the set-up report and progress
// records of the backend, the engine names, and the texts of the progress
// lines, the footer and the outcome toasts.

export interface OcrSetupStatus {
  available: boolean;
  engine: string;
  binary_path: string | null;
  version: string | null;
  tessdata_dir: string | null;
  paddle_installed: boolean;
  paddle_models_dir: string | null;
  azure_configured: boolean;
  message: string;
}

export interface OcrProgress {
  current: number;
  total: number;
  page_index: number;
  status: "processing" | "cancelled" | "error" | "done";
  message: string | null;
}

export interface OcrDocumentResult {
  total_regions: number;
  page_count: number;
}

export interface BatchProgress {
  current: number;
  total: number;
  file: string;
  status: string;
  message: string | null;
  output: string | null;
}

export interface BatchOcrResult {
  succeeded: number;
  failed: number;
  outputs: string[];
  errors: string[];
}

/** Shown when the set-up check itself fails. */
export const FALLBACK_SETUP: OcrSetupStatus = {
  available: false, engine: "tesseract", binary_path: null, version: null, tessdata_dir: null,
  paddle_installed: false, paddle_models_dir: null, azure_configured: false, message: "Could not check OCR setup.",
};

export function engineLabel(engine: string): string {
  if (engine === "paddle") return "PaddleOCR";
  if (engine === "azure") return "Azure OCR";
  return "Tesseract";
}

export function progressLine(progress: OcrProgress): string {
  return `Processing page ${progress.page_index + 1} of ${progress.total}…`;
}

/** The footer's folder line, or null when the engine's folder is unknown. */
export function dataLine(status: OcrSetupStatus): string | null {
  if (status.engine === "paddle") return status.paddle_models_dir ? `Models: ${status.paddle_models_dir}` : null;
  if (status.engine !== "azure" && status.tessdata_dir) return `Data: ${status.tessdata_dir}`;
  return null;
}

export function ocrSuccessText(result: OcrDocumentResult, editable: boolean): string {
  return editable
    ? `OCR added ${result.total_regions} editable text region(s) across ${result.page_count} page(s). Use the Text tool to edit.`
    : `OCR added ${result.total_regions} searchable text region(s). Use Find (Ctrl+F) to search.`;
}

export function batchProgressLine(progress: BatchProgress): string | null {
  if (progress.status === "converting") return `Processing ${progress.file} (${progress.current}/${progress.total})…`;
  if (progress.status === "done") return `Done: ${progress.file}`;
  if (progress.status === "error") return `Error: ${progress.message ?? ""}`;
  return null;
}

export function batchSummary(result: BatchOcrResult): { text: string; type: "info" | "success" } {
  return {
    text: `Batch OCR complete: ${result.succeeded} succeeded, ${result.failed} failed`,
    type: result.failed > 0 ? "info" : "success",
  };
}

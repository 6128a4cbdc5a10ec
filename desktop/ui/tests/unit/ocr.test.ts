import { describe, expect, it } from "vitest";
import {
  batchProgressLine, batchSummary, dataLine, engineLabel, FALLBACK_SETUP, ocrSuccessText, progressLine,
} from "../../src/ocr/ocrModel";

describe("the OCR dialogs' texts", () => {
  it.each([["paddle", "PaddleOCR"], ["azure", "Azure OCR"], ["tesseract", "Tesseract"], ["other", "Tesseract"]])(
    "engine %s is shown as %s", (engine, label) => expect(engineLabel(engine)).toBe(label));

  it("names the folder of the chosen engine only when it is known", () => {
    const base = { ...FALLBACK_SETUP, tessdata_dir: "/t/data", paddle_models_dir: "/p/models" };
    expect(dataLine(base)).toBe("Data: /t/data");
    expect(dataLine({ ...base, engine: "paddle" })).toBe("Models: /p/models");
    expect(dataLine({ ...base, engine: "azure" })).toBeNull();
    expect(dataLine({ ...base, tessdata_dir: null })).toBeNull();
    expect(dataLine({ ...base, engine: "paddle", paddle_models_dir: null })).toBeNull();
  });

  it("words progress and outcomes exactly", () => {
    expect(progressLine({ current: 2, total: 3, page_index: 1, status: "processing", message: null }))
      .toBe("Processing page 2 of 3…");
    expect(ocrSuccessText({ total_regions: 42, page_count: 3 }, false))
      .toBe("OCR added 42 searchable text region(s). Use Find (Ctrl+F) to search.");
    expect(ocrSuccessText({ total_regions: 42, page_count: 3 }, true))
      .toBe("OCR added 42 editable text region(s) across 3 page(s). Use the Text tool to edit.");
    expect(FALLBACK_SETUP.message).toBe("Could not check OCR setup.");
  });

  it.each([
    ["converting", "Processing a.pdf (1/2)…"], ["done", "Done: a.pdf"], ["error", "Error: broken"], ["cancelled", null],
  ])("a batch payload %s reads %s", (status, line) => {
    expect(batchProgressLine({ current: 1, total: 2, file: "a.pdf", status, message: "broken", output: null })).toBe(line);
  });

  it("reports a batch with failures as information", () => {
    expect(batchSummary({ succeeded: 2, failed: 0, outputs: [], errors: [] }))
      .toEqual({ text: "Batch OCR complete: 2 succeeded, 0 failed", type: "success" });
    expect(batchSummary({ succeeded: 0, failed: 3, outputs: [], errors: [] }))
      .toEqual({ text: "Batch OCR complete: 0 succeeded, 3 failed", type: "info" });
  });
});

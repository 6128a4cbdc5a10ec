// OCR of the open document: the whole-document run (one undo step, progress
// events, stop between pages, bound to the tab it started on), single-page
// OCR for editing and the scanned-page queries. The run pipelines its pages:
// images rendered ahead under short document locks, recognised by several
// workers, each layer written in its own edit transaction in page order, so
// events, undo and bytes are those of one page after another.
#pragma once

#include <cstdint>
#include <vector>

#include "ipc/app_handle.h"
#include "ocr_runtime/engine_choice.h"
#include "session/app_state.h"

namespace quira::app {

inline constexpr std::uint32_t kOcrDpi = 300;
inline constexpr const char* kOcrCancelled = "OCR cancelled";
inline constexpr const char* kOcrOtherDocument = "OCR stopped: another document became active.";
inline constexpr const char* kOcrNoText =
    "OCR finished but no text was recognized. Try disabling scan enhancement, switching OCR engine, "
    "or using a higher-resolution scan.";

struct OcrDocumentResult {
  std::uint64_t total_regions = 0;
  std::uint64_t page_count = 0;
};

// The engine the settings choose on this machine; fails with the choice's text.
ocr_runtime::ResolvedOcrEngine chosen_ocr_engine(const AppState& state);
// All five clean-up steps on, or all off.
ocr::ScanEnhanceOptions enhance_options(bool enhance);

// Emits "ocr-progress" through `window`; fails with the engine choice's,
// a page's, the cancel or the no-text text. Pages done before a failure
// keep their layers, all of them one undo step.
OcrDocumentResult ocr_document(AppState& state, const ipc::Window& window, bool editable, bool enhance);
// The words recognised on the page (0 is a success), as one undoable edit.
std::uint64_t ocr_page_for_editing(AppState& state, std::uint64_t page_index);
bool is_scanned_page(AppState& state, std::uint64_t page_index);
std::vector<std::uint64_t> detect_scanned_pages(AppState& state);

// Compact JSON, fields in their fixed order.
std::string to_json_text(const OcrDocumentResult& result);

}  // namespace quira::app

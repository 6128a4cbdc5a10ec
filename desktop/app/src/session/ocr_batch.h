// OCR of PDF files on disk, one after another, each written as a new file
// beside it (or in a chosen folder): per-file progress events, a summary,
// and a stop request read before each file and each page. It touches no
// open document, tab, undo history or audit log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/app_handle.h"
#include "session/app_state.h"

namespace quira::app {

inline constexpr const char* kBatchCancelled = "Batch cancelled";

struct BatchOcrRequest {
  std::vector<std::string> paths;
  bool editable = false;
  std::optional<std::string> output_dir;
  bool enhance = true;
};

struct BatchOcrResult {
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> errors;
};

// Emits "batch-ocr-progress" through `window`. Fails as a whole only with
// the engine choice's text, "No files selected" or, on a stop request,
// "Batch cancelled" (the outputs written before stay, the file in hand is
// not written).
BatchOcrResult batch_ocr(AppState& state, const ipc::Window& window, const BatchOcrRequest& request);
// Compact JSON, fields in their fixed order.
std::string to_json_text(const BatchOcrResult& result);

}  // namespace quira::app

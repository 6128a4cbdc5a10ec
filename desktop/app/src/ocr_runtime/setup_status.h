// The OCR set-up report the interface shows: whether OCR with the chosen
// engine can run, which program and data folder were found, the model
// pack's state and a sentence for the user. Never fails.
#pragma once

#include <optional>
#include <string>

#include "ocr_runtime/model_pack.h"
#include "ocr_runtime/ocr_system.h"
#include "settings/settings.h"

namespace quira::app::ocr_runtime {

struct ExtendedOcrSetupStatus {
  bool available = false;
  std::string engine;
  std::optional<std::string> binary_path;
  std::optional<std::string> version;
  std::optional<std::string> tessdata_dir;
  bool paddle_installed = false;
  std::optional<std::string> paddle_models_dir;
  bool azure_configured = false;
  std::string message;
};

ExtendedOcrSetupStatus check_ocr_setup_extended(const settings::AppSettings& settings, const OcrSystem& system,
                                                const PaddleOcrPackStatus& pack);
// Compact JSON, keys in field order, absent values as null.
std::string to_json_text(const ExtendedOcrSetupStatus& status);

}  // namespace quira::app::ocr_runtime

// The optional OCR model pack (detection and recognition models and their
// dictionary) in the data folder's "paddle-ocr": whether its files are there.
// Its engine is refused in this build; the download is not built yet.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quira::app::ocr_runtime {

inline constexpr const char* kPaddlePackFiles[] = {"det.onnx", "rec.onnx", "dict.txt"};

struct PaddleOcrPackStatus {
  bool installed = false;
  std::string models_dir;
  std::vector<std::string> missing;
  std::string message;
};

// An entry of any kind counts as present; one that cannot be checked does not.
PaddleOcrPackStatus paddle_pack_status(const std::filesystem::path& folder);
// Compact JSON, keys in field order.
std::string to_json_text(const PaddleOcrPackStatus& status);

}  // namespace quira::app::ocr_runtime

#include "ocr_runtime/model_pack.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "pdf/text_string.h"

namespace quira::app::ocr_runtime {

PaddleOcrPackStatus paddle_pack_status(const std::filesystem::path& folder) {
  PaddleOcrPackStatus status;
  status.models_dir = utf8_lossy(folder.string());
  for (const char* name : kPaddlePackFiles) {
    std::error_code ec;
    const auto entry = std::filesystem::symlink_status(folder / name, ec);
    if (ec || !std::filesystem::exists(entry)) status.missing.emplace_back(name);
  }
  status.installed = status.missing.empty();
  if (status.installed) {
    status.message = "Paddle OCR engine pack is installed.";
  } else {
    status.message = "Missing Paddle OCR files: ";
    for (std::size_t i = 0; i < status.missing.size(); ++i) status.message += (i ? ", " : "") + status.missing[i];
  }
  return status;
}

std::string to_json_text(const PaddleOcrPackStatus& status) {
  nlohmann::ordered_json json;
  json["installed"] = status.installed;
  json["models_dir"] = status.models_dir;
  json["missing"] = status.missing;
  json["message"] = status.message;
  return json.dump();
}

}  // namespace quira::app::ocr_runtime

/*
 * Fills the set-up report for the chosen engine and writes it as JSON. The paddle and azure
 * branches work from the settings and the given pack status alone; the tesseract branch asks the
 * system and may start programs. Fields a branch leaves alone keep their defaults and appear as
 * null or false.
 */
#include "ocr_runtime/setup_status.h"

#include <nlohmann/json.hpp>

#include "ocr_runtime/engine_choice.h"
#include "pdf/text_string.h"

namespace quira::app::ocr_runtime {

namespace {

// The first line of the program's --version output; none when it does not
// start or writes no valid UTF-8.
std::optional<std::string> version_line(const OcrSystem& system, const std::string& program) {
  const auto output = system.version_output(program, std::nullopt);
  // Invalid UTF-8 would make the later JSON dump throw, so such output is dropped.
  if (!output || utf8_lossy(*output) != *output) return std::nullopt;
  // Without a line feed the whole output is the line. Empty output gives an empty string, not
  // none.
  std::string line = output->substr(0, output->find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

ExtendedOcrSetupStatus check_ocr_setup_extended(const settings::AppSettings& settings, const OcrSystem& system,
                                                const PaddleOcrPackStatus& pack) {
  ExtendedOcrSetupStatus status;
  status.engine = settings.ocr_engine;
  // Reported whichever engine is chosen.
  status.paddle_installed = pack.installed;
  if (settings.ocr_engine == "paddle") {
    status.available = pack.installed;
    status.version = "PaddleOCR PP-OCRv4 (ONNX)";
    status.paddle_models_dir = pack.models_dir;
    status.message = pack.installed ? "Paddle OCR is ready." : pack.message;
    return status;
  }
  if (settings.ocr_engine == "azure") {
    // Set in this branch only, so it stays false for another engine even when endpoint and key are
    // filled in.
    status.azure_configured = azure_configured(settings);
    status.available = status.azure_configured;
    status.version = "Azure Document Intelligence (cloud)";
    status.message = status.azure_configured ? "Azure cloud OCR is configured."
                                             : "Enter Azure Document Intelligence endpoint and API key in Settings.";
    return status;
  }
  status.paddle_models_dir = pack.models_dir;
  // The same resolver serves the interactive choice, so the report names the program such a run
  // would pick.
  const auto found = resolve_tesseract_engine(system);
  if (const auto* error = std::get_if<std::string>(&found)) {
    status.message = *error;
    return status;
  }
  const auto& engine = std::get<ocr::TesseractEngine>(found);
  status.available = true;
  status.binary_path = engine.program;
  // This starts the program once more, now without a working folder. If it gives no usable text,
  // the version is null but the engine still counts as available.
  status.version = version_line(system, engine.program);
  status.tessdata_dir = engine.tessdata_dir;
  status.message = "Tesseract OCR is ready.";
  return status;
}

std::string to_json_text(const ExtendedOcrSetupStatus& status) {
  // The ordered type keeps keys as inserted; the plain json type would sort them by name.
  nlohmann::ordered_json json;
  json["available"] = status.available;
  json["engine"] = status.engine;
  json["binary_path"] = or_null(status.binary_path);
  json["version"] = or_null(status.version);
  json["tessdata_dir"] = or_null(status.tessdata_dir);
  json["paddle_installed"] = status.paddle_installed;
  json["paddle_models_dir"] = or_null(status.paddle_models_dir);
  json["azure_configured"] = status.azure_configured;
  json["message"] = status.message;
  return json.dump();
}

}  // namespace quira::app::ocr_runtime

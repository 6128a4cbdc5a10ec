// Which OCR engine a run uses, from the setting ocr_engine: "paddle" is
// refused, "azure" names the cloud engine, anything else the tesseract
// program, looked for beside the application, in the usual install places
// and on the search path. Page OCR itself is the engine's (core ocr/).
#pragma once

#include <string>
#include <variant>

#include "ocr/ocr_engine.h"
#include "ocr/recognition_pool.h"
#include "ocr/scan_cleanup.h"
#include "ocr/tesseract_engine.h"
#include "ocr_runtime/cloud_ocr.h"
#include "ocr_runtime/ocr_system.h"
#include "settings/settings.h"

namespace quira {
class Document;
}

namespace quira::app::ocr_runtime {

// The engine chosen for one command; forwards to the engine it holds.
class ResolvedOcrEngine final : public ocr::OcrEngine {
 public:
  explicit ResolvedOcrEngine(ocr::TesseractEngine engine) : engine_(std::move(engine)) {}
  explicit ResolvedOcrEngine(AzureOcrEngine engine) : engine_(std::move(engine)) {}
  std::vector<ocr::OcrTextRegion> recognize(ByteView png, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t dpi) const override {
    return held().recognize(png, width, height, dpi);
  }
  std::vector<std::string> languages() const override { return held().languages(); }
  const ocr::TesseractEngine* tesseract() const { return std::get_if<ocr::TesseractEngine>(&engine_); }
  const AzureOcrEngine* azure() const { return std::get_if<AzureOcrEngine>(&engine_); }
  // Workers for several pages at once: one tesseract process per core, each
  // with one thread; the cloud engine one page at a time.
  ocr::OcrEngineFactory worker_factory() const;
  unsigned worker_count(const OcrSystem& system) const;

 private:
  const ocr::OcrEngine& held() const {
    return std::visit([](const auto& engine) -> const ocr::OcrEngine& { return engine; }, engine_);
  }
  std::variant<ocr::TesseractEngine, AzureOcrEngine> engine_;
};

// The choice fails with a text for the user.
using EngineOrError = std::variant<ResolvedOcrEngine, std::string>;
using TesseractOrError = std::variant<ocr::TesseractEngine, std::string>;

inline constexpr const char* kPaddleUnavailable = "Paddle OCR is not available in this build.";
inline constexpr const char* kTesseractMissingInteractive =
    "Tesseract OCR is not installed. Install it with:\n\n    sudo apt install tesseract-ocr tesseract-ocr-eng\n\n"
    "Then restart Velora and try again.";
inline constexpr const char* kTesseractMissingBatch = "Tesseract OCR is not installed.";

// Endpoint and key both hold more than white space; nothing is checked
// further and nothing is sent.
bool azure_configured(const settings::AppSettings& settings);
TesseractOrError resolve_tesseract_engine(const OcrSystem& system);
EngineOrError resolve_ocr_engine(const settings::AppSettings& settings, const OcrSystem& system);
EngineOrError resolve_ocr_engine_headless(const settings::AppSettings& settings, const OcrSystem& system);

}  // namespace quira::app::ocr_runtime

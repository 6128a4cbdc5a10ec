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
#include "ocr_runtime/ocr_system.h"
#include "settings/settings.h"

namespace quira {
class Document;
}

namespace quira::app::ocr_runtime {

// The engine chosen for one command; forwards to the engine it holds.
class ResolvedOcrEngine final : public ocr::OcrEngine {
 public:
  explicit ResolvedOcrEngine(ocr::TesseractEngine engine) : tesseract_(std::move(engine)) {}
  std::vector<ocr::OcrTextRegion> recognize(ByteView png, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t dpi) const override {
    return tesseract_.recognize(png, width, height, dpi);
  }
  std::vector<std::string> languages() const override { return tesseract_.languages(); }
  const ocr::TesseractEngine& tesseract() const { return tesseract_; }
  // Workers for several pages at once: one tesseract process per core,
  // each with one thread.
  ocr::OcrEngineFactory worker_factory() const;
  unsigned worker_count() const;

 private:
  ocr::TesseractEngine tesseract_;
};

// The choice fails with a text for the user.
using EngineOrError = std::variant<ResolvedOcrEngine, std::string>;
using TesseractOrError = std::variant<ocr::TesseractEngine, std::string>;

inline constexpr const char* kPaddleUnavailable = "Paddle OCR is not available in this build.";
inline constexpr const char* kTesseractMissingInteractive =
    "Tesseract OCR is not installed. Install it with:\n\n    sudo apt install tesseract-ocr tesseract-ocr-eng\n\n"
    "Then restart Velora and try again.";
inline constexpr const char* kTesseractMissingBatch = "Tesseract OCR is not installed.";

TesseractOrError resolve_tesseract_engine(const OcrSystem& system);
EngineOrError resolve_ocr_engine(const settings::AppSettings& settings, const OcrSystem& system);
EngineOrError resolve_ocr_engine_headless(const settings::AppSettings& settings, const OcrSystem& system);

}  // namespace quira::app::ocr_runtime

// The local OCR engine: the tesseract program run once per page as a child
// process on a private temporary folder, its TSV result read back as words.
// Which program, data folder and languages it uses is its builder's choice.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ocr/ocr_engine.h"

namespace quira::ocr {

// The longest one page may take before the program is killed.
inline constexpr std::chrono::seconds kTesseractTimeout{300};

class TesseractEngine final : public OcrEngine {
 public:
  std::string program = "tesseract";
  std::string languages_setting = "eng";     // codes joined by "+"
  std::optional<std::string> tessdata_dir;   // passed (with a trailing "/") and as TESSDATA_PREFIX
  std::uint8_t psm = 3;
  // Set in the program's environment on top of ours (the pool's workers
  // add OMP_THREAD_LIMIT=1).
  std::vector<std::pair<std::string, std::string>> added_env;
  std::chrono::milliseconds timeout = kTesseractTimeout;

  static TesseractEngine defaults() { return {}; }
  // This engine as one of several running at once: one thread per process
  // (OMP_THREAD_LIMIT=1), so that N processes share N cores.
  TesseractEngine for_pool_worker() const;

  std::vector<OcrTextRegion> recognize(ByteView png, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t dpi) const override;
  // The setting split at every "+", empty parts kept.
  std::vector<std::string> languages() const override;

  // The program's arguments for one call (argv[0] is the program).
  std::vector<std::string> arguments(const std::string& input, const std::string& output_base,
                                     std::uint32_t dpi) const;
};

}  // namespace quira::ocr

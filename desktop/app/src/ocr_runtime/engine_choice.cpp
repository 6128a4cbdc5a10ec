/*
 * Turns the engine setting into a ready engine or an error text. The interactive choice collects
 * candidate programs, bundled ones first, and takes the first that is a file and starts; the bare
 * program name is its last resort. The headless choice goes the other way round: the bare name
 * first, then two fixed places. Both share the checks for the cloud engine. What is known of the
 * machine comes in through OcrSystem, so the choice keeps no state of its own.
 */
#include "ocr_runtime/engine_choice.h"

#include <algorithm>
#include <array>

#include "pdf/error.h"

namespace quira::app::ocr_runtime {

namespace {

namespace fs = std::filesystem;

struct TessCandidate {
  fs::path program;
  std::optional<fs::path> tessdata;
};

// Program and data folder under the resource folder, in the order tried.
constexpr std::array<std::pair<const char*, const char*>, 4> kBundled = {{
    {"vendor/tesseract-mac/tesseract", "vendor/tesseract-mac/share/tessdata"},
    {"vendor/tesseract-win/tesseract.exe", "vendor/tesseract-win/tessdata"},
    {"vendor/tesseract/tesseract.exe", "vendor/tesseract/tessdata"},
    {"vendor/tesseract/tesseract", "vendor/tesseract/share/tessdata"},
}};
// The headless choice picks entries 0 and 1 by index, so reordering this list changes what it
// tries.
constexpr std::array<const char*, 3> kInstalled = {"/opt/homebrew/bin/tesseract", "/usr/local/bin/tesseract",
                                                   "/opt/local/bin/tesseract"};

// Bundled programs enter the list only when their file exists. The installed places are added
// untested, so the caller has to test them.
std::vector<TessCandidate> candidates(const OcrSystem& system) {
  std::vector<TessCandidate> found;
  if (const auto resources = system.resource_folder()) {
    for (const auto& [program, data] : kBundled) {
      const fs::path path = *resources / program;
      if (!system.is_file(path)) continue;
      const fs::path folder = *resources / data;
      // A bundled program without its data folder stays a candidate; it just carries no tessdata
      // path.
      found.push_back({path, system.is_folder(folder) ? std::optional(folder) : std::nullopt});
    }
  }
  for (const char* path : kInstalled) found.push_back({path, std::nullopt});
  return found;
}

bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

// Building the engine can throw PdfError. It is turned into text here, so the resolvers report it
// like any other failed choice.
EngineOrError cloud_engine(const settings::AppSettings& settings) {
  try {
    return ResolvedOcrEngine(AzureOcrEngine(settings.azure_ocr_endpoint, settings.azure_ocr_key));
  } catch (const PdfError& e) {
    return std::string(e.what());
  }
}

}  // namespace

ocr::OcrEngineFactory ResolvedOcrEngine::worker_factory() const {
  // The factory captures a copy of the engine, not this object, and so may outlive it. Each call
  // makes a further copy for its worker.
  if (const auto* cloud = azure()) {
    return [engine = *cloud]() -> std::unique_ptr<ocr::OcrEngine> { return std::make_unique<AzureOcrEngine>(engine); };
  }
  // The variant holds one of two engines, so tesseract() is not null once azure() was.
  ocr::TesseractEngine worker = tesseract()->for_pool_worker();
  return [worker]() -> std::unique_ptr<ocr::OcrEngine> { return std::make_unique<ocr::TesseractEngine>(worker); };
}

unsigned ResolvedOcrEngine::worker_count(const OcrSystem& system) const {
  // A reported count of 0 still gives one worker.
  return azure() ? 1 : std::max(1u, system.processor_count());
}

bool azure_configured(const settings::AppSettings& settings) {
  return !is_blank(settings.azure_ocr_endpoint) && !is_blank(settings.azure_ocr_key);
}

TesseractOrError resolve_tesseract_engine(const OcrSystem& system) {
  for (const TessCandidate& candidate : candidates(system)) {
    if (!system.is_file(candidate.program)) continue;
    // A file that exists but cannot be started is passed over, and the next candidate gets its
    // turn. The probe runs in the program's own folder.
    if (!system.version_output(candidate.program.string(), candidate.program.parent_path())) continue;
    ocr::TesseractEngine engine;
    engine.program = candidate.program.string();
    if (candidate.tessdata) engine.tessdata_dir = candidate.tessdata->string();
    return engine;
  }
  // Only the bare name is left, to be found on the search path; the engine then keeps its default
  // settings.
  if (system.version_output("tesseract", std::nullopt)) return ocr::TesseractEngine{};
  return std::string(kTesseractMissingInteractive);
}

EngineOrError resolve_ocr_engine(const settings::AppSettings& settings, const OcrSystem& system) {
  if (settings.ocr_engine == "paddle") return std::string(kPaddleUnavailable);
  if (settings.ocr_engine == "azure") {
    if (!azure_configured(settings))
      return std::string(
          "Azure OCR is not configured. Open Settings and enter your Document Intelligence endpoint and API key.");
    return cloud_engine(settings);
  }
  auto engine = resolve_tesseract_engine(system);
  if (auto* error = std::get_if<std::string>(&engine)) return *error;
  return ResolvedOcrEngine(std::get<ocr::TesseractEngine>(std::move(engine)));
}

EngineOrError resolve_ocr_engine_headless(const settings::AppSettings& settings, const OcrSystem& system) {
  if (settings.ocr_engine == "paddle") return std::string(kPaddleUnavailable);
  if (settings.ocr_engine == "azure") {
    if (!azure_configured(settings))
      return std::string("Azure OCR is not configured. Set endpoint and API key in Settings.");
    return cloud_engine(settings);
  }
  // The search path wins over the fixed places here, the reverse of the interactive order.
  if (system.version_output("tesseract", std::nullopt)) return ResolvedOcrEngine(ocr::TesseractEngine{});
  for (const char* path : {kInstalled[0], kInstalled[1]}) {
    // A file test decides here; the program is not started first.
    if (!system.is_file(path)) continue;
    ocr::TesseractEngine engine;
    engine.program = path;
    return ResolvedOcrEngine(std::move(engine));
  }
  return std::string(kTesseractMissingBatch);
}

}  // namespace quira::app::ocr_runtime

// ocr_pages [--workers N] [--languages L] IN.pdf OUT.pdf
// OCR of every page through the recognition pool (one tesseract process per
// worker), the result saved; prints one JSON line with the page and word
// counts, the whole time and the time of each stage (recognition summed over
// the workers).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "ocr/recognition_pool.h"
#include "ocr/tesseract_engine.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time of every recognition to a shared total.
class TimedEngine final : public quira::ocr::OcrEngine {
 public:
  // The total is held by reference, so it must outlive each engine built on it.
  TimedEngine(quira::ocr::TesseractEngine engine, std::atomic<long long>& total_us)
      : engine_(std::move(engine)), total_us_(total_us) {}
  std::vector<quira::ocr::OcrTextRegion> recognize(quira::ByteView png, std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t dpi) const override {
    const auto start = Clock::now();
    auto words = engine_.recognize(png, width, height, dpi);
    // Atomic because workers may add at the same time. A recognition that throws adds nothing.
    total_us_ += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    return words;
  }
  std::vector<std::string> languages() const override { return engine_.languages(); }

 private:
  quira::ocr::TesseractEngine engine_;
  std::atomic<long long>& total_us_;
};

int usage() {
  std::fprintf(stderr, "usage: ocr_pages [--workers N] [--languages L] IN.pdf OUT.pdf\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned workers = quira::ocr::default_ocr_workers();
  std::string languages = "eng";
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--workers") && i + 1 < argc) {
      workers = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (!std::strcmp(argv[i], "--languages") && i + 1 < argc) {
      languages = argv[++i];
    } else {
      files.emplace_back(argv[i]);
    }
  }
  // Exactly two names must remain, input then output, and at least one worker.
  if (files.size() != 2 || workers == 0) return usage();
  try {
    std::ifstream in(files[0], std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const quira::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    quira::Document doc = quira::Document::from_bytes(bytes);
    quira::ocr::TesseractEngine engine;
    // Must be set before the pool runs, since the factory derives its engines from this one.
    engine.languages_setting = languages;
    std::atomic<long long> recognize_us = 0;
    // Each call builds a new timed engine that adds to the one shared total. The lambda captures
    // the engine and the total by reference, so both are declared before it and live until the end
    // of the block.
    const quira::ocr::OcrEngineFactory factory = [&] {
      return std::make_unique<TimedEngine>(engine.for_pool_worker(), recognize_us);
    };
    std::vector<std::size_t> pages(doc.page_count());
    for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
    quira::ocr::OcrPagesOptions options;
    options.workers = workers;
    // The clock starts after the file is read and parsed and stops before the save, so the printed
    // ms covers the OCR call alone.
    const auto start = Clock::now();
    const auto result = quira::ocr::ocr_pages(doc, pages, factory, options);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    doc.save(files[1]);
    std::size_t words = 0;
    for (const auto& page : result.pages) words += page.regions.size();
    // The recognition total is turned from microseconds into milliseconds. It is a sum over
    // workers, so it can exceed the elapsed time: four workers busy for 2 s each give 8000 against
    // about 2000.
    std::printf("{\"pages\":%zu,\"words\":%zu,\"ms\":%.0f,\"render_ms\":%.0f,\"recognize_ms\":%.0f,\"layer_ms\":%.1f}\n",
                result.pages.size(), words, ms, result.render_ms, recognize_us.load() / 1000.0, result.layer_ms);
  } catch (const quira::PdfError& e) {
    std::fprintf(stderr, "ocr_pages: %s\n", e.what());
    return 1;
  }
  return 0;
}

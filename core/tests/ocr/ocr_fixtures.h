// Fixtures of the OCR tests: an engine that answers with chosen words,
// image-only pages made from our own rendering of text, and the outside
// readers' view of a saved file (pdftotext words with their boxes).
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ocr/ocr_engine.h"
#include "pdf/document.h"

namespace quira::testing {

// Answers every page with the same words and keeps the images it was shown.
class FakeOcrEngine final : public ocr::OcrEngine {
 public:
  explicit FakeOcrEngine(std::vector<ocr::OcrTextRegion> words = {}) : words_(std::move(words)) {}
  std::vector<ocr::OcrTextRegion> recognize(ByteView png, std::uint32_t width, std::uint32_t height,
                                            std::uint32_t dpi) const override;
  std::vector<std::string> languages() const override { return {"fake"}; }
  std::vector<Bytes> images() const;

 private:
  std::vector<ocr::OcrTextRegion> words_;
  mutable std::mutex mutex_;
  mutable std::vector<Bytes> images_;
};

ocr::OcrTextRegion word(std::string text, double x, double y, double width, double height);

// A page of `lines` in Helvetica 12 pt from 72 pt below its top down, 18 pt apart.
ObjectId add_text_page(Document& doc, const std::vector<std::string>& lines, double width = 612,
                       double height = 792);
// A new document of image-only pages: each text page of `source` rendered by
// us at `dpi` and drawn over its whole page (same size).
Document scanned_copy(const Document& source, double dpi);

struct PdfWord {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;  // displayed page, y down
};
// pdftotext -bbox of one page (1-based).
std::vector<PdfWord> pdftotext_words(const std::filesystem::path& pdf, int page = 1);
std::string pdftotext_text(const std::filesystem::path& pdf);
// Levenshtein distance over bytes divided by the reference's length.
double char_error_rate(const std::string& reference, const std::string& read);
// Text with every run of blanks as one space, trimmed.
std::string squeeze_blanks(const std::string& text);

}  // namespace quira::testing

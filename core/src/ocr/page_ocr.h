// OCR of one page end to end, and its three stages apart so that several
// pages can be pipelined: the page image rendered and cleaned (reading the
// document only), recognised by an engine (touching no document), and the
// words written as the page's invisible text layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ocr/ocr_engine.h"
#include "ocr/scan_cleanup.h"

namespace quira {

class Document;

namespace ocr {

struct OcrImage {
  std::size_t page_index = 0;
  Bytes png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t dpi = 0;
};

// The page as displayed, rendered on white at `dpi` without supersampling
// and cleaned with deskew and crop forced off (the size stays the page's).
OcrImage prepare_ocr_image(const Document& doc, std::size_t page_index, std::uint32_t dpi,
                           const ScanEnhanceOptions& options);
std::vector<OcrTextRegion> recognize_image(const OcrEngine& engine, const OcrImage& image);
// The page text joined and the layer written; the document changes only here.
OcrPageResult apply_ocr_result(Document& doc, std::size_t page_index, std::vector<OcrTextRegion> regions);

// The three in order. `editable` is the caller's mode; both modes write the
// same layer. Any failure before the layer leaves the document untouched.
OcrPageResult ocr_page(Document& doc, std::size_t page_index, const OcrEngine& engine, std::uint32_t dpi,
                       bool editable, const ScanEnhanceOptions& options);

}  // namespace ocr
}  // namespace quira

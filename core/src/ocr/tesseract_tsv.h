// Reading the TSV file the tesseract program writes: one word per row with
// its pixel box, confidence and text, turned into words in PDF points with
// the origin at the image's lower-left corner. Running the program is
// tesseract_engine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ocr/ocr_engine.h"

namespace quira::ocr {

// A result file larger than this is refused before it is read.
inline constexpr std::size_t kMaxTsvBytes = 64 * 1024 * 1024;
// Words of one page; a page past it is refused rather than half-written.
inline constexpr std::size_t kMaxRegionsPerPage = 200'000;

// Rows after the header with at least 12 fields, a confidence of 0 or more
// and a non-blank text (field 11). Box numbers that do not parse (or are not
// finite) count as 0. PdfError::Other past either limit.
std::vector<OcrTextRegion> parse_tesseract_tsv(std::string_view text, std::uint32_t image_height,
                                               std::uint32_t dpi);

}  // namespace quira::ocr

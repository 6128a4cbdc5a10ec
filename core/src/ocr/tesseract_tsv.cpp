/*
 * Turns TSV text into word regions in a single pass over its lines. Each line after the first is
 * cut into fields by word_fields, its numbers go through parse_number, and rows without a usable
 * confidence or text are dropped. Pixel boxes measured from the top left become points measured
 * from the bottom left. Size, resolution and word count limits throw, so a caller gets the full
 * list or none.
 */
#include "ocr/tesseract_tsv.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "pdf/error.h"

namespace quira::ocr {

namespace {

constexpr std::size_t kMinFields = 12;

// The whole field as a decimal number, as written: blanks make it fail.
std::optional<double> parse_number(std::string_view field) {
  double value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars accepts "inf" and "nan", hence the finiteness test. The end check refuses leftovers
  // such as the "%" in "96%".
  if (error != std::errc{} || end != field.data() + field.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Fields 6 to 11 of a row, or none for a row with fewer than 12 fields.
std::optional<std::array<std::string_view, 6>> word_fields(std::string_view line) {
  std::array<std::string_view, 6> fields;
  std::size_t index = 0, start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    const std::string_view field = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
    // Fields 0 to 5 are only counted. Field 6 lands in slot 0 and field 11, the text, in slot 5.
    if (index >= 6 && index < kMinFields) fields[index - 6] = field;
    ++index;
    // Stopping at the twelfth field ignores further columns; the text itself ends at the next tab.
    if (index >= kMinFields || tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (index < kMinFields) return std::nullopt;
  return fields;
}

}  // namespace

std::vector<OcrTextRegion> parse_tesseract_tsv(std::string_view text, std::uint32_t image_height, std::uint32_t dpi) {
  if (text.size() > kMaxTsvBytes)
    throw PdfError::other(fmt::format("OCR output of {} bytes is above the limit of {} bytes", text.size(), kMaxTsvBytes));
  if (dpi == 0) throw PdfError::other("OCR resolution must be above 0 dpi");
  // At 300 dpi the scale is 0.24, so an image 3300 pixels high is 792 points.
  const double scale = 72.0 / dpi;
  const double page_height = image_height * scale;
  std::vector<OcrTextRegion> regions;
  bool header = true;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // For a last line without a newline this goes one past the size, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line is skipped whatever it holds.
    if (std::exchange(header, false)) continue;

    const auto fields = word_fields(line);
    if (!fields) continue;
    // An unreadable confidence becomes -1 and so falls to the same test as a negative one.
    const double confidence = parse_number((*fields)[4]).value_or(-1);
    const std::string_view word = trim((*fields)[5]);
    if (confidence < 0 || word.empty()) continue;
    // Tested before adding, so a page with exactly the limit passes and the next word throws.
    if (regions.size() == kMaxRegionsPerPage)
      throw PdfError::other(fmt::format("OCR found more than {} words on one page", kMaxRegionsPerPage));
    const double left = parse_number((*fields)[0]).value_or(0), top = parse_number((*fields)[1]).value_or(0);
    const double w = parse_number((*fields)[2]).value_or(0), h = parse_number((*fields)[3]).value_or(0);
    // The box's lower edge is top + h pixels down. With the 792-point page above, top 300 and h 50
    // give y = 792 - 350 * 0.24 = 708.
    regions.push_back({std::string(word), left * scale, page_height - (top + h) * scale, w * scale, h * scale,
                       confidence / 100.0});
  }
  return regions;
}

}  // namespace quira::ocr

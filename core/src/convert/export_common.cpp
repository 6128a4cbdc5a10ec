/*
 * Helpers for export code: a cap on output size, number formatting, page range clamping and
 * Unicode white space handling. Text is taken as UTF-8 and walked one decoded character at a time;
 * trimming and splitting share one white space test, so they agree on what separates words. No
 * state is kept between calls.
 */
#include "convert/export_common.h"

#include <fmt/format.h>

#include <cmath>

#include "markup/fixed_decimals.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::convert {

void check_export_size(std::uint64_t bytes) {
  if (bytes > kMaxExportBytes)
    throw PdfError::other(fmt::format("Export output exceeds {} bytes", kMaxExportBytes));
}

std::string fixed_or_zero(double value, int digits) {
  return markup::fixed_decimals(std::isfinite(value) ? value : 0.0, digits);
}

// Indexes are zero-based and the span includes both ends. Values past the last page are clamped
// before the order check: with 5 pages, a start of 9 and no end gives 4 to 4, while 3 to 1 gives
// none.
std::optional<PageSpan> page_span(std::size_t count, std::optional<std::size_t> start,
                                  std::optional<std::size_t> end) {
  if (count == 0) return std::nullopt;
  const std::size_t last = count - 1;
  const PageSpan span{start ? std::min(*start, last) : 0, end ? std::min(*end, last) : last};
  if (span.first > span.last) return std::nullopt;
  return span;
}

std::string whole_or_zero(double value) {
  // Under the default rounding mode ties go to the even number, so 2.5 gives 2.
  return fixed_or_zero(std::isfinite(value) ? std::nearbyint(value) + 0.0 : 0.0, 0);  // -0 written as 0
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// The character at `pos` and its length; an invalid byte is no space.
bool space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const Utf8Char ch = read_utf8_char(text, pos);
  length = ch.length;
  return ch.value && is_white_space(*ch.value);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, length = 0;
  while (begin < text.size() && space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The decoded character must reach exactly to `end`. For a space followed by a stray 0x80,
    // `start` lands on the space but its length leaves a byte over, so trimming stops.
    if (!space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// The words are views into `text`, which must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, word_start = std::string_view::npos, length = 0;
  while (pos < text.size()) {
    const bool space = space_at(text, pos, length);
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, pos - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += length;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += read_utf8_char(text, pos).length) ++count;
  return count;
}

}  // namespace quira::convert

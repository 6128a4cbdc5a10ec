// What every export shares: the cap on one export's output, numbers written
// with fixed decimals or converted to integer units without junk from
// non-finite values, stable sorts in IEEE total order, and the Unicode
// White_Space property. The formats themselves live in their own files.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quira::convert {

// Bytes one export may produce (one package or one text): far beyond any
// real document's export, and what a workstation can hold twice.
inline constexpr std::uint64_t kMaxExportBytes = std::uint64_t{1} << 30;

// PdfError::Other "Export output exceeds {} bytes" when `bytes` is past the cap.
void check_export_size(std::uint64_t bytes);

// The nearest decimal with `digits` decimals of the value; a non-finite
// value is written as 0.
std::string fixed_or_zero(double value, int digits);

// The zero-based pages [first, last] of a document of `count` pages: a start
// or end past the last page is taken as the last page. None when the
// document has no pages or the start comes after the end.
struct PageSpan {
  std::size_t first = 0;
  std::size_t last = 0;
};
std::optional<PageSpan> page_span(std::size_t count, std::optional<std::size_t> start,
                                  std::optional<std::size_t> end);

// The value rounded to a whole number, ties to even; a non-finite value is 0.
std::string whole_or_zero(double value);

// Truncated toward zero and saturated to T's range; NaN gives 0.
template <typename T>
T saturate_to(double value) {
  if (value != value) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// -1, 0 or 1 by the IEEE 754 total order (-0.0 before +0.0, NaN at the ends).
inline int total_compare(double a, double b) {
  const std::strong_ordering o = std::strong_order(a, b);
  return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

// Stable sort by `compare(a, b)` returning -1, 0 or 1.
template <typename T, typename Compare>
void stable_sort_by(std::vector<T>& items, Compare compare) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return compare(a, b) < 0; });
}

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Text without White_Space characters at either end (valid UTF-8 assumed;
// a byte that begins no character counts as no space).
std::string_view trim_white_space(std::string_view text);
// Words between runs of White_Space characters.
std::vector<std::string_view> split_white_space(std::string_view text);
// Unicode scalar values of UTF-8 text (each invalid byte counts as one).
std::size_t char_count(std::string_view text);

}  // namespace quira::convert

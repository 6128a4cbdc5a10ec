// Built-in metrics of the fourteen standard PDF fonts (widths of codes 32 to
// 126, to 255 for the symbolic two; bounding box, vertical metrics;
// generated from the Adobe AFM files)
// and the serif/monospace/bold/italic guess from a font name alone.
// Pure functions over constant data; no aliases, no files, no state.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace quira::fonts {

// One of fourteen constant statics, handed out by pointer; never built elsewhere.
struct FontMetrics {
  std::span<const std::uint16_t> widths;  // codes 32 + i, thousandths of an em
  std::array<std::int16_t, 4> bbox;       // llx, lly, urx, ury
  std::uint16_t missing_width;
  std::int16_t ascender;
  std::int16_t descender;
  std::int16_t cap_height;
  bool is_fixed_pitch;

  // Exact, case-sensitive match of one of the fourteen names; nullptr otherwise.
  static const FontMetrics* for_standard_font(std::string_view name);
  // Entry code - 32 of widths where it exists, else missing_width.
  std::uint16_t code_width(std::uint32_t code) const;
  // The width of code 32, or missing_width without widths.
  std::uint16_t space_width() const;
};

extern const FontMetrics HELVETICA;
extern const FontMetrics HELVETICA_BOLD;
extern const FontMetrics HELVETICA_OBLIQUE;
extern const FontMetrics HELVETICA_BOLD_OBLIQUE;
extern const FontMetrics TIMES_ROMAN;
extern const FontMetrics TIMES_BOLD;
extern const FontMetrics TIMES_ITALIC;
extern const FontMetrics TIMES_BOLD_ITALIC;
extern const FontMetrics COURIER;
extern const FontMetrics COURIER_BOLD;
extern const FontMetrics COURIER_OBLIQUE;
extern const FontMetrics COURIER_BOLD_OBLIQUE;
extern const FontMetrics SYMBOL;
extern const FontMetrics ZAPF_DINGBATS;

// The fourteen font names with their metrics.
extern const std::array<std::pair<std::string_view, const FontMetrics*>, 14> STANDARD_14;

struct FontStyleHint {
  bool serif = false;
  bool monospace = false;
  bool bold = false;
  bool italic = false;

  // Substring tests on the lower-cased name after a subset tag; never fails.
  static FontStyleHint from_base_font(std::string_view name);
  friend bool operator==(const FontStyleHint&, const FontStyleHint&) = default;
};

}  // namespace quira::fonts

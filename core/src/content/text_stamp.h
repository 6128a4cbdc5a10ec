// Text written onto pages: a block of lines in one standard font and colour,
// its content-stream form (wrapped, escaped, in the font's single-byte
// encoding), the one-line shortcut and running Bates numbers. Fonts are
// registered through page_fonts; the content is appended through
// page_content in its own q/Q bracket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/fallback_text.h"
#include "content/page_fonts.h"
#include "pdf/document.h"

namespace quira::content {

// Zero-filled width of a Bates number: beyond it a label would be mostly
// padding, and one bad argument could ask for gigabytes of zeros.
inline constexpr std::size_t kMaxBatesDigits = 65535;

struct TextBlock {
  std::string text;  // UTF-8; LF (optionally after CR) separates lines
  double x = 0;      // start of the first baseline, page user space
  double y = 0;
  double font_size = 12;
  StandardFont font = StandardFont::Helvetica;
  std::array<double, 3> color{0, 0, 0};  // fill red, green, blue in 0..1
  double line_height = 1.2;              // leading = font_size * line_height
  double max_width = 0;                  // points per line; 0 or less: no wrapping
  // Where faces for characters the font cannot encode are looked for.
  FallbackSearch fallback;

  // The content for this block with the font selected under `font_resource`:
  // q, colour, BT, Tf, TL, Td, one Tj or ' per line, ET, Q, each on its own
  // line. PdfError::Other for characters the font cannot show or
  // non-finite numbers.
  std::string to_content_stream_with_font(std::string_view font_resource) const;
};

// The output lines of a block: its text in the font's encoding, split at
// line breaks and wrapped to max_width (by an estimate of half the font size
// per character).
std::vector<std::string> output_lines(const TextBlock& block);

// Registers the font on the page and appends the block; characters the font
// cannot encode are drawn in installed faces embedded for them; a
// character that no installed face shows is an error. InvalidPageIndex for
// an index at or beyond the page count; nothing changes on any failure of
// the text itself.
void add_text(Document& doc, std::size_t page_index, const TextBlock& block);
// Black Helvetica, line height 1.2, no wrapping.
void add_simple_text(Document& doc, std::size_t page_index, std::string_view text, double x, double y,
                     double font_size);

// Stamps prefix + zero-padded (start + n) + suffix on the n-th page of the
// list (all pages when none is given) at `position` ("top-left",
// "top-right", "top-center", "bottom-left", "bottom-right"; anything else is
// bottom centre), 36 points inside the page box. Indices beyond the page
// count are skipped but use up their number. Returns the list's length.
std::size_t add_bates_numbers(Document& doc, std::string_view prefix, std::string_view suffix, double font_size,
                              std::uint64_t start, std::size_t digits, std::string_view position,
                              const std::optional<std::vector<std::size_t>>& pages = std::nullopt);

}  // namespace quira::content

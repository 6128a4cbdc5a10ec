// Positioned page text for the exports: one TextFragment per shown string,
// with its origin, size, family, style, colour, advances and covering link;
// the page's whole display list for the table and layout analysis; and the
// font-name cleaning the fragments use. Reads the document, changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/draw_command.h"

namespace quira {

class Document;

namespace docx {

// Fragments one page may give; a page past it fails the export instead of
// holding every later stage to its size.
inline constexpr std::size_t kMaxFragmentsPerPage = 100'000;

// Positions, sizes and advances are all in user space (points), so that
// every consumer measures in one space whatever Tf, Tm and the CTM do.
struct TextFragment {
  std::string text;
  std::string font_name;
  std::vector<double> glyph_widths;
  std::optional<std::string> link_uri;
  double x = 0;
  double y = 0;
  double font_size = 0;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{0, 0, 0};
  double opacity = 1;   // the paint's alpha, 0..1
  double rotation = 0;  // baseline angle in degrees, counter-clockwise
};

// Sum of the advances when positive, else characters x size x 0.5.
double derived_width(const TextFragment& fragment);

// InvalidPageIndex, ObjectNotFound, the interpreter's errors, or Other past
// kMaxFragmentsPerPage.
std::vector<TextFragment> extract_text_with_positions(const Document& doc, std::size_t page_index);
// The display list and the fragments made from it, for callers that need
// both from one interpretation.
struct PageText {
  DisplayList commands;
  std::vector<TextFragment> fragments;
};
PageText extract_page_text(const Document& doc, std::size_t page_index);
DisplayList page_draw_commands(const Document& doc, std::size_t page_index);

// True when the text holds nothing but U+FFFD (or nothing at all).
bool only_replacement_characters(std::string_view text);

std::string_view strip_subset_prefix(std::string_view name);
std::pair<bool, bool> font_style_flags(std::string_view name);  // (bold, italic)
std::string clean_font_name(std::string_view name);

}  // namespace docx
}  // namespace quira

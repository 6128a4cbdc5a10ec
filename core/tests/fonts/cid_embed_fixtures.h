// Shared by the embedding and extension tests: real font files, showing
// text with an embedded composite font, and the poppler and qpdf oracles run
// on a saved document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace quira::fonts::testing {

// The bytes of a file of an installed Debian font package; adds a test
// failure naming the package when it is missing.
std::vector<std::uint8_t> debian_font(const std::string& package, const std::string& file);

// Two-byte hexadecimal codes of the text under a Unicode -> code map.
std::string hex_codes(const std::map<std::uint32_t, std::uint16_t>& codes, const std::string& text);

// Appends "BT /font size Tf x y Td <hex> Tj ET" to the page's content.
void show_codes(Document& doc, std::size_t page, const std::string& font, const std::string& hex, double y,
                double size = 12);

struct OracleView {
  int qpdf_exit = -1;
  std::string qpdf_output;
  std::string pdffonts;  // whole output
  std::string text;      // pdftotext -enc UTF-8, trailing form feed and blank lines cut
};
// Saves the document to a file and asks qpdf, pdffonts and pdftotext.
OracleView run_oracles(const Document& doc, const std::filesystem::path& file);

// The pdffonts line of the font whose name ends with `name_suffix`.
std::string pdffonts_line(const std::string& pdffonts, const std::string& name_suffix);

// Dark pixels of a band of the page rendered by pdftoppm at 72 dpi, gray.
std::size_t ink_in_band(const std::filesystem::path& file, std::size_t page, int top, int bottom);

}  // namespace quira::fonts::testing

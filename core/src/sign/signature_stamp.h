// The content stream of a visible signature's stamp: the signer's name in
// large type and a block of detail lines (who, when, why, where), each
// shrunk until it fits its box, turned for the page's rotation. Drawn with
// the font resource /Helv inside a form whose box is (0, 0, width, height).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"
#include "sign/signature_info.h"

namespace quira::signatures {

struct StampBox {
  double x = 0, y = 0, width = 0, height = 0;
};

// The width in points of a text at a font size.
using TextMeasure = std::function<double(std::string_view text, double size)>;

struct FittedLines {
  std::vector<std::string> lines;
  double size = 0;
};

// Rotation is 0 to 359 (only 90, 180 and 270 turn the stamp); width and
// height are the placement's extents in points. Pure; never fails.
Bytes signature_stamp_content(const SignatureInfo& info, std::uint16_t rotation, double width, double height);

// Greedy: a word goes on the current line while the line still fits.
std::vector<std::string> wrap_words(const std::vector<std::string>& words, const TextMeasure& measure,
                                    double max_width, double size);
// Each paragraph wrapped on its own lines, shrinking from 11 points to 3.
FittedLines fit_paragraphs(const std::vector<std::vector<std::string>>& paragraphs, const StampBox& box,
                           const TextMeasure& measure);
// Words of UTF-8 text split at runs of Unicode white space.
std::vector<std::string> split_words(std::string_view text);
// Helvetica widths of the text's WinAnsi form.
double helvetica_width(std::string_view text, double size);
// One byte per character: its code below 256, "?" for any other.
std::string to_win_ansi_text(std::string_view utf8);
// Three decimals at most, trailing zeros and point removed; a non-finite
// value is written as 0.
std::string fmt(double value);

}  // namespace quira::signatures

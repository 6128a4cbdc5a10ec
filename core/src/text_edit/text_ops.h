// The text-show operators of a content stream as the in-place editors see
// them, found by byte scans rather than a full interpretation: the
// font-aware scan (Tj and TJ with their decoded codes, font, line matrix,
// render mode and scaling), the plain scan (strings one byte a character),
// the rewriting of the quote operators into Tj, the run of operators that
// shows a text, and a text located inside one operator at code boundaries.
//
// Strings are delimited as the tokeniser reads them (nesting, a backslash
// with the byte after it, an unterminated string running to the end of the
// stream), but their bodies are decoded by the editor's codecs, so a
// backslash before a line end gives that byte and a non-digit in a hex
// string counts as 0. Ranges are half-open byte offsets into the input.
// Every scan is one linear pass and never fails; malformed content gives
// fewer records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text_edit/font_encoding.h"

namespace quira::text_edit {

// One operand element of a text-show operator.
struct TjPart {
  // A string: its codes under the operator's font and the range of its token.
  struct String {
    CodeList codes;
    std::size_t start = 0;  // the "(" or "<"
    std::size_t end = 0;    // after the ")" or ">"
    bool hex = false;
    friend bool operator==(const String&, const String&) = default;
  };
  std::variant<String, double> value;  // a string, or a TJ adjustment

  const String* string_if() const { return std::get_if<String>(&value); }
  const double* adjustment_if() const { return std::get_if<double>(&value); }
  friend bool operator==(const TjPart&, const TjPart&) = default;
};

using LineMatrix = std::array<double, 6>;  // a b c d e f

struct DecodedTextOp {
  std::string text;   // decoded text of all strings; adjustments add nothing
  std::string font;   // resource name of the last "/Name size Tf", or the initial font
  std::string bytes;  // code bytes of all strings, concatenated
  std::vector<TjPart> parts;
  std::size_t start = 0;  // the "(" or "<" of a Tj, the "[" of a TJ
  std::size_t end = 0;    // after its "j" or "J"
  LineMatrix matrix{1, 0, 0, 1, 0, 0};  // from BT, Tm, Td, TD and T* only
  std::int64_t render_mode = 0;
  double horizontal_scaling = 100;
  bool single_string = false;  // every Tj, and a TJ of exactly one string
  friend bool operator==(const DecodedTextOp&, const DecodedTextOp&) = default;
};

// A text-show operator of the plain scan: its strings' bytes, one character
// per byte (byte n as U+00nn, in UTF-8).
struct TextOp {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextOp&, const TextOp&) = default;
};

// Where a text lies in one operator: the string parts it starts and ends
// in (indexes into parts), the codes of the first part before it and of the
// last part after it.
struct OpRegion {
  std::size_t first_part = 0;
  std::size_t last_part = 0;
  std::size_t codes_before = 0;
  std::size_t codes_after = 0;
  friend bool operator==(const OpRegion&, const OpRegion&) = default;
};

// Every Tj and TJ (with at least one code byte) in stream order, decoded
// through the font in effect; initial_font is the font selected before the
// stream begins (empty when unknown). The quote operators are not seen:
// normalise first where they matter.
std::vector<DecodedTextOp> find_decoded_text_ops_from(std::string_view stream, const FontTable& fonts,
                                                      std::string_view initial_font);

// Every Tj and TJ (with non-empty text) in stream order, without fonts.
std::vector<TextOp> find_text_ops(std::string_view stream);

// The stream with "string '" rewritten as "T* string Tj" and "aw ac string \""
// as "aw Tw ac Tc T* string Tj"; the same bytes when there is neither.
std::string normalize_text_show_ops(std::string_view stream);

// Operators whose length the run accumulation may pass the target by
// before op_run_end gives up: the bytes of the collapsed target plus this.
inline constexpr std::size_t kRunSlackBytes = 24;

// How op_run_end compares: the two accumulations only, or also without any spaces.
enum class RunMatch { Collapsed, AlsoWithoutSpaces };

// The index of the last operator of the run from `first` whose texts,
// joined plainly or with spaces, equal the target after white-space
// collapsing (or, plainly joined, without any spaces); none when the run
// grows kRunSlackBytes past the collapsed target or the operators end.
std::optional<std::size_t> op_run_end(const std::vector<DecodedTextOp>& ops, std::size_t first,
                                      std::string_view target, std::string_view target_collapsed,
                                      RunMatch match = RunMatch::AlsoWithoutSpaces);

// The first occurrence of the trimmed needle in the operator's decoded
// text, when it starts and ends at code boundaries.
std::optional<OpRegion> locate_region_in_op(const DecodedTextOp& op, std::string_view needle);
// The codes that hold bytes [at, at + length) of the operator's decoded
// text; none when the range does not start and end at code boundaries.
std::optional<OpRegion> region_of_text_range(const DecodedTextOp& op, std::size_t at, std::size_t length);

}  // namespace quira::text_edit

// Word-processing packages as new documents, the reading half: the main
// part and the numbering definitions reduced to a flat list of blocks
// (paragraphs of formatted runs, tables of cells holding paragraphs).
// Typesetting the blocks is docx_typeset's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "convert/page_builder.h"
#include "pdf/document.h"

namespace quira::convert::docx {

// Tables open inside each other: deeper ones are flattened into the text of
// the innermost kept table, so no input builds an unbounded stack of them.
inline constexpr std::size_t kMaxDocxTableNesting = 64;
// Word's range of font sizes, points; other sizes read as unset.
inline constexpr double kMinFontSize = 1;
inline constexpr double kMaxFontSize = 1638;

struct Run {
  std::optional<double> size;
  std::optional<std::array<double, 3>> color;
  std::string text;
  bool bold = false;
  bool italic = false;
  bool page_break = false;  // a w:br of type page: the text after it starts a new page
};

enum class Alignment : std::uint8_t { Left, Center, Right, Justify };

struct Para {
  std::vector<Run> runs;
  std::optional<std::uint32_t> num_id;
  double indent_left = 0;
  std::optional<std::uint8_t> heading;  // 0 the title, 1 to 6 headings
  std::optional<std::uint8_t> ilvl;
  Alignment align = Alignment::Left;
  std::string style_id;  // "pStyle": where a list style's numbering comes from
};

using Cell = std::vector<Para>;
using Row = std::vector<Cell>;
struct Table {
  std::vector<Row> rows;
};
using Block = std::variant<Para, Table>;

enum class NumberFormat : std::uint8_t { Bullet, Decimal, LowerLetter, UpperLetter, LowerRoman, UpperRoman };

struct NumberingLevel {
  std::string text = "%1.";
  std::uint32_t start = 1;
  NumberFormat format = NumberFormat::Bullet;
};

struct NumberingInfo {
  std::map<std::uint32_t, std::uint32_t> nums;
  std::map<std::pair<std::uint32_t, std::uint8_t>, NumberingLevel> levels;
};

// The numbering a paragraph style carries (Word's "List Number" and "List
// Bullet" styles hold theirs there, not in the paragraphs).
struct StyleNumbering {
  std::uint32_t num_id = 0;
  std::uint8_t ilvl = 0;
};
using StyleNumberings = std::map<std::string, StyleNumbering, std::less<>>;

NumberingInfo read_numbering(std::string_view xml);
StyleNumberings read_style_numberings(std::string_view xml);
// A paragraph without numbering properties of its own takes its style's.
std::vector<Block> read_document(std::string_view xml, const StyleNumberings& styles = {});

// The package: the ZIP reader's errors for it and for "word/document.xml";
// a missing or unreadable "word/numbering.xml" only leaves lists bulleted,
// a missing "word/styles.xml" only list styles unnumbered.
Document docx_to_pdf(ByteView bytes, const ImportControl& control = {});

}  // namespace quira::convert::docx

// Spreadsheet packages as new documents, the layout half: every worksheet
// as a grey-ruled table of 9-point Helvetica cell texts on landscape US
// Letter pages, columns scaled to 720 points, texts wrapped within their
// cells, merged cells within one row, continued titles on further pages.
// Reading the package is xlsx_read's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "convert/page_builder.h"
#include "convert/xlsx_read.h"
#include "pdf/document.h"

namespace quira::convert::xlsx {

enum class SpanKind : std::uint8_t { Single, Start, Covered };

// One drawn column of one row: an ordinary cell, the left-most column of a
// merged range (with the columns it spans), or a column hidden under one.
struct SpanCell {
  SpanKind kind = SpanKind::Single;
  std::size_t span = 1;
  bool operator==(const SpanCell&) const = default;
};
using ColspanMap = std::vector<SpanCell>;  // one entry per drawn column

// The single-row merged ranges of a sheet by row, in sheet order: a row's
// map costs its own merges, not the sheet's.
class MergeIndex {
 public:
  explicit MergeIndex(const std::vector<MergeRange>& merges);
  std::vector<MergeRange> in_row(std::uint64_t row) const;

 private:
  std::vector<MergeRange> single_row_;  // sorted by row, stable
};

ColspanMap build_colspan_map(const MergeIndex& merges, std::uint64_t row, std::size_t columns);
// The drawn columns' widths in points: at most 40, scaled to fill 720.
std::vector<double> scaled_column_widths(const Sheet& sheet);
// Helvetica-Bold 13 pt with its baseline at (36, 563) on the last page.
void draw_sheet_title(PageBuilder& builder, std::string_view title);

// The ZIP reader's errors, too_many_pages(), "Conversion cancelled", and
// "A sheet has more than 100000 merged ranges".
Document xlsx_to_pdf(ByteView bytes, const ImportControl& control = {});

}  // namespace quira::convert::xlsx

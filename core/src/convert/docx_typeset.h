// Word-processing blocks typeset on US Letter pages in the Helvetica family:
// paragraphs wrapped on the standard font metrics, headings larger and
// bold, list markers from the numbering definitions and running counters,
// tables as equal columns with thin grey rules. Reading the package is
// docx_to_pdf's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/page_fonts.h"
#include "convert/docx_to_pdf.h"
#include "convert/page_builder.h"
#include "convert/standard_text.h"
#include "pdf/document.h"

namespace quira::convert::docx {

// Counters above this are written in decimal digits: a roman numeral of
// four billion would be four million letters.
inline constexpr std::uint32_t kMaxRomanCounter = 9'999;

Document layout_blocks(const std::vector<Block>& blocks, const NumberingInfo& numbering,
                       const ImportControl& control = {});

std::string format_counter(NumberFormat format, std::uint32_t value);
std::string roman_counter(std::uint32_t value, bool upper);

}  // namespace quira::convert::docx

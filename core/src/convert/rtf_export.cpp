/*
 * Builds the RTF text in one string, walking the chosen pages in order. For each page the
 * positioned fragments are sorted into lines, each line becomes a paragraph group, and each
 * fragment writes its font, size and style codes before its escaped text. The font and colour
 * numbers in those codes are positions in the two tables of the fixed header, so the helpers that
 * pick them and the header must change together. The brace the header opens is closed only after
 * the last page.
 */
#include "convert/rtf_export.h"

#include <array>
#include <cmath>
#include <cstdint>

#include "convert/export_common.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::rtf {

namespace {

constexpr double kLineGap = 3.0;

// Returns the N of \fN in kHeader's font table. The match is by substring, so
// "ABCDEF+TimesNewRoman-Bold" gives 1; a name with neither word falls back to 0, Helvetica.
int font_index(const std::string& name) {
  if (name.find("Times") != std::string::npos) return 1;
  if (name.find("Courier") != std::string::npos) return 2;
  return 0;
}

// The colour table's red, blue and green; black and the rest write nothing.
int colour_index(const std::array<std::uint8_t, 3>& c) {
  // Only exact matches count: 254, 0, 0 already gives 0. Entry 0 of an RTF colour table is the
  // empty one before the first semicolon, which puts black at 1 and red at 2.
  if (c == std::array<std::uint8_t, 3>{255, 0, 0}) return 2;
  if (c == std::array<std::uint8_t, 3>{0, 0, 255}) return 3;
  if (c == std::array<std::uint8_t, 3>{0, 128, 0}) return 4;
  return 0;
}

// \uN takes a signed 16-bit N, so code units past 32767 wrap negative.
void append_unit(std::string& out, std::uint32_t unit) {
  const std::int32_t n = unit > 32767 ? static_cast<std::int32_t>(unit) - 65536 : static_cast<std::int32_t>(unit);
  out += "\\u" + std::to_string(n) + "?";
}

// Characters past U+FFFF as their UTF-16 surrogate pair.
void append_escaped(std::string& out, char32_t c) {
  if (c > 0xFFFF) {
    const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
    append_unit(out, 0xD800 + (v >> 10));
    append_unit(out, 0xDC00 + (v & 0x3FF));
  } else {
    append_unit(out, static_cast<std::uint32_t>(c));
  }
}

void append_text(std::string& out, const std::string& text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = read_utf8_char(text, pos);
    pos += ch.length;
    // Bytes that do not decode are written as U+FFFD rather than dropped.
    const char32_t c = ch.value.value_or(0xFFFD);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      append_escaped(out, c);
    }
  }
}

constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
    "{\\fonttbl{\\f0 Helvetica;}{\\f1 Times New Roman;}{\\f2 Courier New;}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green128\\blue0;}\n";

}  // namespace

std::vector<std::vector<docx::TextFragment>> group_into_lines(std::vector<docx::TextFragment> fragments) {
  convert::stable_sort_by(fragments, [](const docx::TextFragment& a, const docx::TextFragment& b) {
    if (const int by_y = convert::total_compare(b.y, a.y)) return by_y;
    return convert::total_compare(a.x, b.x);
  });
  std::vector<std::vector<docx::TextFragment>> lines;
  double previous_y = 0;
  for (docx::TextFragment& fragment : fragments) {
    // The distance is taken from the fragment before, not from the line's first, so slowly sinking
    // text stays together: y of 100, 98 and 96 is one line, though its ends are 4 apart.
    if (lines.empty() || std::abs(fragment.y - previous_y) > kLineGap) lines.emplace_back();
    previous_y = fragment.y;
    lines.back().push_back(std::move(fragment));
  }
  return lines;
}

std::string fragment_to_rtf(const docx::TextFragment& fragment) {
  // \fs counts half points, hence the doubling: 12 points become \fs24.
  std::string out = "\\f" + std::to_string(font_index(fragment.font_name)) + "\\fs" +
                    std::to_string(convert::saturate_to<std::uint32_t>(fragment.font_size * 2)) + " ";
  if (fragment.bold) out += "\\b ";
  if (fragment.italic) out += "\\i ";
  if (const int colour = colour_index(fragment.color)) out += "\\cf" + std::to_string(colour) + " ";
  append_text(out, fragment.text);
  // The fragments of a line share one group, so bold and italic would run on into the next
  // fragment unless switched off here.
  if (fragment.bold) out += "\\b0 ";
  if (fragment.italic) out += "\\i0 ";
  return out;
}

std::string convert_to_rtf(const Document& doc, const RtfExportOptions& options) {
  const std::size_t count = doc.collect_page_refs().size();
  // A document without pages still yields a complete, empty RTF file.
  if (count == 0) return "{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl{\\f0 Helvetica;}}\n}";
  std::string out(kHeader);
  if (const auto span = convert::page_span(count, options.start_page, options.end_page)) {
    for (std::size_t p = span->first; p <= span->last; ++p) {
      if (p > span->first) out += "\\page\n";
      for (const auto& line : group_into_lines(docx::extract_text_with_positions(doc, p))) {
        out += "{\\par\n";
        for (const docx::TextFragment& fragment : line) out += fragment_to_rtf(fragment) + " ";
        out += "\\par}\n";
        // Checked after each line rather than once at the end, so the size is tested while the
        // string is still growing.
        convert::check_export_size(out.size());
      }
    }
  }
  return out + "}";
}

}  // namespace quira::rtf

namespace quira::convert {

std::string to_rtf(const Document& doc, const rtf::RtfExportOptions& options) {
  return error::catch_pdf("convert", [&] { return rtf::convert_to_rtf(doc, options); });
}

}  // namespace quira::convert

// The RTF export byte for byte: header, font and colour words, sizes,
// escapes (signed \u with surrogate pairs), line grouping and page ranges.
#include <gtest/gtest.h>

#include <limits>

#include "convert/export_fixtures.h"
#include "convert/rtf_export.h"
#include "pdf/error.h"

namespace quira::testing {
namespace {

// Bold, italic and colour keep their defaults here, so a test sets them on the returned copy.
docx::TextFragment rtf_fragment(std::string text, double x, double y, std::string font = "Helvetica",
                                double size = 10) {
  docx::TextFragment f;
  f.text = std::move(text);
  f.x = x;
  f.y = y;
  f.font_size = size;
  f.font_name = std::move(font);
  return f;
}

// The empty first entry of the colour table is index 0, which puts red at 2, blue at 3 and green
// at 4, as the \cf words below expect.
const std::string kHeader =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
    "{\\fonttbl{\\f0 Helvetica;}{\\f1 Times New Roman;}{\\f2 Courier New;}}\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green128\\blue0;}\n";

TEST(RtfExport, FragmentWords) {
  auto red_bold = rtf_fragment("Stop", 0, 0);
  red_bold.bold = true;
  red_bold.color = {255, 0, 0};
  auto grey_italic = rtf_fragment("g", 0, 0, "Courier New");
  grey_italic.italic = true;
  grey_italic.color = {128, 128, 128};
  auto blue = rtf_fragment("b", 0, 0, "Arial");
  blue.color = {0, 0, 255};
  auto green = rtf_fragment("", 0, 0, "");
  green.color = {0, 128, 0};
  // Sizes are in half points: 10.5 gives 21, a negative size or NaN gives 0, and 1e12 stops at the
  // largest 32-bit value. "CourierTimes" gets \f1, so Times wins over Courier, while lower-case
  // "times" falls back to \f0. Grey is not in the colour table and writes no \cf. U+1F600 splits
  // into D83D and DE00, written signed as 55357 - 65536 = -10179 and 56832 - 65536 = -8704; the
  // stray byte FF becomes U+FFFD, hence -3.
  const std::pair<docx::TextFragment, std::string> cases[] = {
      {rtf_fragment("a", 0, 0, "Times New Roman", 10.5), "\\f1\\fs21 a"},
      {rtf_fragment("a", 0, 0, "Courier New", -4), "\\f2\\fs0 a"},
      {rtf_fragment("a", 0, 0, "CourierTimes", std::numeric_limits<double>::quiet_NaN()), "\\f1\\fs0 a"},
      {rtf_fragment("a", 0, 0, "times", 1e12), "\\f0\\fs4294967295 a"},
      {red_bold, "\\f0\\fs20 \\b \\cf2 Stop\\b0 "},
      {grey_italic, "\\f2\\fs20 \\i g\\i0 "},
      {blue, "\\f0\\fs20 \\cf3 b"},
      {green, "\\f0\\fs20 \\cf4 "},
      {rtf_fragment("a\\b{c}", 0, 0), "\\f0\\fs20 a\\\\b\\{c\\}"},
      // U+00E9, U+20AC, U+6F22 past 32767, U+1F600 as a surrogate pair.
      {rtf_fragment("\xC3\xA9\xE2\x82\xAC\xE6\xBC\xA2\xF0\x9F\x98\x80", 0, 0),
       "\\f0\\fs20 \\u233?\\u8364?\\u28450?\\u-10179?\\u-8704?"},
      {rtf_fragment("\xEF\xBF\xBF\xFF", 0, 0), "\\f0\\fs20 \\u-1?\\u-3?"},
  };
  for (const auto& [f, expected] : cases) EXPECT_EQ(rtf::fragment_to_rtf(f), expected) << f.text;
}

std::string texts_of(const std::vector<std::vector<docx::TextFragment>>& lines) {
  std::string out;
  for (const auto& line : lines) {
    for (const auto& f : line) out += f.text;
    out += '|';
  }
  return out;
}

TEST(RtfExport, LineGrouping) {
  using Fragments = std::vector<docx::TextFragment>;
  // A baseline gap of 2.5 joins and 3.5 splits. The run 100, 98, 96, 94 stays one line although
  // its ends are 6 apart, so the gap is not measured from the line's first piece. Inside a line x
  // decides between equal baselines, but "high" at 100 precedes "low" at 99 despite its larger x.
  const std::pair<Fragments, std::string> cases[] = {
      {{}, ""},
      {{rtf_fragment("a", 0, 100), rtf_fragment("b", 0, 97.5)}, "ab|"},
      {{rtf_fragment("a", 0, 100), rtf_fragment("b", 0, 96.5)}, "a|b|"},
      {{rtf_fragment("a", 0, 100), rtf_fragment("b", 0, 98), rtf_fragment("c", 0, 96),
        rtf_fragment("d", 0, 94)},
       "abcd|"},
      {{rtf_fragment("r", 50, 100), rtf_fragment("l", 10, 100)}, "lr|"},
      {{rtf_fragment("low", 10, 99), rtf_fragment("high", 50, 100)}, "highlow|"},
      {{rtf_fragment("b", 0, 10), rtf_fragment("t", 0, 700)}, "t|b|"},
  };
  for (const auto& [fragments, expected] : cases) EXPECT_EQ(texts_of(rtf::group_into_lines(fragments)), expected);
}

TEST(RtfExport, DocumentsAndRanges) {
  EXPECT_EQ(convert::to_rtf(Document::create(), {}), "{\\rtf1\\ansi\\ansicpg1252\\deff0\n{\\fonttbl{\\f0 Helvetica;}}\n}");

  // Td moves from the start of the current line, so "a" lands at 72 - 40 = 32, left of "b", and is
  // exported first although it is drawn second.
  TestDoc t;
  t.add_page("BT /F1 10 Tf 72 700 Td (b) Tj -40 0 Td (a) Tj 0 -20 Td (c) Tj ET");
  t.add_page("");
  t.add_page("BT /F3 12 Tf 72 700 Td (z) Tj ET");
  const std::string page1 = "{\\par\n\\f0\\fs20 a \\f0\\fs20 b \\par}\n{\\par\n\\f0\\fs20 c \\par}\n";
  const std::string page3 = "{\\par\n\\f1\\fs24 \\i z\\i0  \\par}\n";
  EXPECT_EQ(convert::to_rtf(t.doc, {}), kHeader + page1 + "\\page\n\\page\n" + page3 + "}");
  // Page indexes count from 0 and a start past the end is pulled back to the last page; a start
  // after the end, as in the next check, leaves the bare header.
  EXPECT_EQ(convert::to_rtf(t.doc, {9, std::nullopt}), kHeader + page3 + "}");
  EXPECT_EQ(convert::to_rtf(t.doc, {1, 0}), kHeader + "}");
  EXPECT_EQ(convert::to_rtf(t.doc, {std::nullopt, 0}), kHeader + page1 + "}");
}

}  // namespace
}  // namespace quira::testing

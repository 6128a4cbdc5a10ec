/*
 * Checks text blocks and Bates numbers by the exact operators they write, without any outside
 * program. The page tests stamp a fresh document and read the newest stream back through
 * last_appended, while the wrapping and escaping tables take the operators straight from a
 * TextBlock through shown. The expected strings fix operator order, number format, line breaks and
 * positions, so a change in any of these surfaces here. The failure checks compare the whole
 * object table before and after, which holds the stamping functions to changing nothing when they
 * throw.
 */
#include "content/text_stamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <string>

#include "content/page_content.h"
#include "content/stamp_common.h"
#include "stamp_fixtures.h"

namespace quira::content {
namespace {

using O = PdfObject;
using stamp_testing::document_with_pages;

// The bytes of the stream appended last to the page, without the leading
// "Q\n" that closes the bracket around earlier content.
std::string last_appended(const Document& doc, std::size_t page_index) {
  // Contents is a single reference after the first stamp on an empty page and an array once there
  // is more. The newest stream is the last entry, since later streams paint over earlier ones.
  const PdfObject* contents = doc.get_object(doc.collect_page_refs()[page_index])->get("Contents");
  const PdfObject& last = contents->is_array() ? contents->as_array().back() : *contents;
  Bytes data = doc.decompress_stream(last);
  std::string text(data.begin(), data.end());
  return text.starts_with("Q\n") ? text.substr(2) : text;
}

// The default of 10 points keeps the wrapping tables easy to reckon: a character is estimated at
// half the font size, so 5 points.
TextBlock block_of(std::string text, double max_width = 0, double size = 10) {
  TextBlock block;
  block.text = std::move(text);
  block.max_width = max_width;
  block.font_size = size;
  return block;
}

// Only the shown strings, between Td and ET.
std::string shown(const TextBlock& block) {
  // The font name passed here does not matter, because the Tf operator comes before Td and is cut
  // off. A block that shows nothing gives an empty string, as ET then follows Td directly.
  std::string all = block.to_content_stream_with_font("F1");
  std::size_t from = all.find(" Td\n") + 4;
  return all.substr(from, all.find("ET\n") - from);
}

TEST(FormatNumber, ShortestRoundTripWithoutExponent) {
  EXPECT_EQ(format_number(12), "12");
  EXPECT_EQ(format_number(0.5), "0.5");
  EXPECT_EQ(format_number(13.2), "13.2");
  // The product of the two doubles is not exactly 14.4, and the shortest digits that read back as
  // the same double are these. The same value appears as the leading in the exact-content test
  // below.
  EXPECT_EQ(format_number(12 * 1.2), "14.399999999999999");
  EXPECT_EQ(format_number(-0.0), "-0");
  // PDF numbers have no exponent form, so very small and very large values must be written out in
  // full.
  EXPECT_EQ(format_number(1e-7), "0.0000001");
  EXPECT_EQ(format_number(1e20), "100000000000000000000");
  // NaN and infinity have no PDF notation at all, so they must throw rather than reach a content
  // stream.
  EXPECT_THROW(format_number(std::nan("")), PdfError);
  EXPECT_THROW(format_number(-INFINITY), PdfError);
}

TEST(AddText, SimpleTextExactContent) {
  Document doc = document_with_pages(1);
  add_simple_text(doc, 0, "Hello", 72, 720, 12);
  // The defaults show here: black as 0 0 0 rg, and a leading of 1.2 times the font size, written
  // even for a single line.
  EXPECT_EQ(last_appended(doc, 0), "q\n0 0 0 rg\nBT\n/F1 12 Tf\n14.399999999999999 TL\n72 720 Td\n(Hello) Tj\nET\nQ\n");
  // A page without content gets exactly that stream.
  EXPECT_TRUE(doc.get_object(doc.collect_page_refs()[0])->get("Contents")->is_reference());
}

TEST(AddText, BlockWithColourFontAndLines) {
  Document doc = document_with_pages(1);
  add_simple_text(doc, 0, "first", 10, 10, 8);
  TextBlock block = block_of("a\r\nb\n", 0, 20);
  block.font = StandardFont::CourierBold;
  block.color = {1, 0.5, 0};
  block.line_height = 1.5;
  block.x = 36.25;
  block.y = 100;
  add_text(doc, 0, block);
  // The leading is 20 times 1.5. The pair \r\n ends one line and the final \n opens no third. The
  // font is /F10 although it is only the second one used on the page, so the name does not come
  // from counting the page's fonts.
  EXPECT_EQ(last_appended(doc, 0), "q\n1 0.5 0 rg\nBT\n/F10 20 Tf\n30 TL\n36.25 100 Td\n(a) Tj\n(b) '\nET\nQ\n");
  // The second block is appended after a q/Q bracket around the first.
  const auto& contents = doc.get_object(doc.collect_page_refs()[0])->get("Contents")->as_array();
  // The Q that closes the bracket shares a stream with the new text, which is why there are three
  // entries and not four.
  EXPECT_EQ(contents.size(), 3u);
}

// The budget is the width divided by half the font size: 30 / 5 gives 6 characters. "aa bb" has 5
// and would reach 8 with "cc", so it breaks there; the nine-letter word exceeds the budget but is
// never cut. Only lines over the budget are split into words, which is why "a  b" keeps both
// spaces.
TEST(TextBlockLines, SplittingAndWrapping) {
  struct Case {
    const char* name;
    TextBlock block;
    // The first string shown uses Tj and each later one the ' operator, which moves down a line
    // first. A source line that yields nothing leaves Tj to the next, as with "ok" after the eight
    // spaces.
    std::string expected;
  } cases[] = {
      {"final line feed opens no line", block_of("a\nb\n"), "(a) Tj\n(b) '\n"},
      {"empty lines inside stay", block_of("a\n\nb"), "(a) Tj\n() '\n(b) '\n"},
      {"empty text, no wrapping: nothing shown", block_of(""), ""},
      {"empty text with wrapping: one empty string", block_of("", 30), "() Tj\n"},
      {"greedy words in a budget of 6", block_of("aa bb cc ddddddddd", 30), "(aa bb) Tj\n(cc) '\n(ddddddddd) '\n"},
      {"a line that fits is kept whole, runs of spaces too", block_of("a  b", 30), "(a  b) Tj\n"},
      {"runs of white space split words", block_of("aaaa \t  bbbb", 30), "(aaaa) Tj\n(bbbb) '\n"},
      {"a line of white space only yields nothing", block_of("        \nok", 30), "(ok) Tj\n"},
      {"budget at least one character", block_of("ab cd", 1), "(ab) Tj\n(cd) '\n"},
      {"a zero font size leaves no limit", block_of("ab cd", 30, 0), "(ab cd) Tj\n"},
      {"a negative font size wraps at every word", block_of("ab cd", 30, -1), "(ab) Tj\n(cd) '\n"},
      {"a NaN width means no wrapping", block_of("aa bb cc dd", std::nan("")), "(aa bb cc dd) Tj\n"},
      // é is one WinAnsi byte: "été été" is 7 characters, within a budget of 8.
      {"budget counts encoded characters", block_of("\xC3\xA9t\xC3\xA9 \xC3\xA9t\xC3\xA9", 40),
       "(\\351t\\351 \\351t\\351) Tj\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.block), c.expected) << c.name;
}

// Escapes apply to the encoded bytes, not to the UTF-8 input: é becomes the single WinAnsi byte
// 0xE9, octal 351, and the three bytes of the euro sign become 0x80, octal 200.
TEST(TextBlockLines, EscapingByteByByte) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"(x) \\", "(\\(x\\) \\\\) Tj\n"},
      {"\xC3\xA9", "(\\351) Tj\n"},
      {"tab\tcr\rend", "(tab\\tcr\\rend) Tj\n"},
      {std::string("\x01~", 2), "(\\001~) Tj\n"},
      {"\xE2\x82\xAC", "(\\200) Tj\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(block_of(c.text)), c.expected);
}

TEST(AddText, FailuresChangeNothing) {
  Document doc = document_with_pages(2);
  // One copy is compared after all the failing calls, so an object left behind by any of them is
  // noticed.
  const ObjectTable before = doc.objects();
  try {
    // Page indexes start at 0, so 2 is the first one past the end of two pages.
    add_simple_text(doc, 2, "x", 0, 0, 10);
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
    EXPECT_EQ(e.index(), 2u);
    EXPECT_EQ(e.count(), 2u);
  }
  EXPECT_THROW(add_simple_text(doc, 0, "\xD0", 0, 0, 10), PdfError);  // cut UTF-8
  EXPECT_THROW(add_simple_text(doc, 0, "a\xCD\xB8", 0, 0, 10), PdfError);  // U+0378: no face draws it
  EXPECT_THROW(add_simple_text(doc, 0, "x", std::nan(""), 0, 10), PdfError);
  EXPECT_EQ(doc.objects(), before);
}

TEST(BatesNumbers, LabelsAndNumbering) {
  Document doc = document_with_pages(3);
  EXPECT_EQ(add_bates_numbers(doc, "ABC", "", 10, 1, 6, "bottom-left"), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_NE(last_appended(doc, i).find("(ABC00000" + std::to_string(i + 1) + ") Tj"), std::string::npos);

  Document wide = document_with_pages(3);
  add_bates_numbers(wide, "", "-X", 10, 120, 2, "bottom-left");
  // The digit count is a minimum width: the third number, 122, keeps its three digits although two
  // were asked for.
  EXPECT_NE(last_appended(wide, 2).find("(122-X) Tj"), std::string::npos);

  Document two = document_with_pages(2);
  // Index 9 has no page, yet it uses up number 8 and is included in the returned 3. Page 1
  // therefore gets 9.
  EXPECT_EQ(add_bates_numbers(two, "P", "", 10, 7, 1, "top-left", std::vector<std::size_t>{0, 9, 1}), 3u);
  EXPECT_NE(last_appended(two, 0).find("(P7) Tj"), std::string::npos);
  EXPECT_NE(last_appended(two, 1).find("(P9) Tj"), std::string::npos);
}

TEST(BatesNumbers, Positions) {
  // A 9-byte label at 10 points is estimated 45 points wide.
  struct Case {
    const char* position;
    std::string td;
  } cases[] = {
      {"top-left", "36 806 Td"},      {"top-right", "514 806 Td"},  {"top-center", "275 806 Td"},
      {"bottom-left", "36 36 Td"},    {"bottom-right", "514 36 Td"}, {"bottom-center", "275 36 Td"},
      {"middle", "275 36 Td"},
  };
  // With a margin of 36, the right position is 595 - 36 - 45 = 514, the centre (595 - 45) / 2 =
  // 275 and the top 842 - 36 = 806. An unknown position such as "middle" is treated as
  // bottom-center.
  for (const auto& c : cases) {
    Document doc = document_with_pages(1);
    doc.get_object_mut(doc.collect_page_refs()[0])
        ->dict_if()
        ->set("MediaBox", O::array({O::integer(0), O::integer(0), O::integer(595), O::integer(842)}));
    add_bates_numbers(doc, "DOC", "", 10, 1, 6, c.position);
    EXPECT_NE(last_appended(doc, 0).find(c.td), std::string::npos) << c.position << "\n" << last_appended(doc, 0);
  }
}

TEST(BatesNumbers, PageBoxSources) {
  struct Case {
    const char* name;
    std::function<void(Document&, ObjectId)> setup;
    std::string td;  // "top-right" of a 5-byte label at 10 points (25 wide)
  } cases[] = {
      {"own box with a stray element", [](Document& d, ObjectId p) {
         // The name among the numbers is skipped and the other four form the box: 300.5 - 36 - 25
         // = 239.5 and 400 - 36 = 364.
         d.get_object_mut(p)->dict_if()->set(
             "MediaBox", O::array({O::integer(0), O::name("x"), O::integer(0), O::real(300.5), O::integer(400)}));
       }, "239.5 364 Td"},
      {"no box anywhere: US Letter", [](Document& d, ObjectId p) { d.get_object_mut(p)->dict_if()->remove("MediaBox"); },
       "551 756 Td"},
      // Mended: an inherited box is used, not US Letter.
      {"box inherited from the page tree", [](Document& d, ObjectId p) {
         // The page's own box has to go first, or it would take precedence over the one set on the
         // parent.
         d.get_object_mut(p)->dict_if()->remove("MediaBox");
         d.get_object_mut({1, 0})->dict_if()->set(
             "MediaBox", O::array({O::integer(0), O::integer(0), O::integer(842), O::integer(595)}));
       }, "781 559 Td"},
      {"box away from the origin", [](Document& d, ObjectId p) {
         // Right and top count from the box's upper corner, not from its width and height: 400 -
         // 36 - 25 = 339 and 600 - 36 = 564.
         d.get_object_mut(p)->dict_if()->set(
             "MediaBox", O::array({O::integer(100), O::integer(200), O::integer(400), O::integer(600)}));
       }, "339 564 Td"},
  };
  for (const auto& c : cases) {
    Document doc = document_with_pages(1);
    c.setup(doc, doc.collect_page_refs()[0]);
    add_bates_numbers(doc, "N", "", 10, 1, 4, "top-right");
    EXPECT_NE(last_appended(doc, 0).find(c.td), std::string::npos) << c.name << "\n" << last_appended(doc, 0);
  }
  Document doc = document_with_pages(1);
  doc.get_object_mut(doc.collect_page_refs()[0])
      ->dict_if()
      ->set("MediaBox", O::array({O::integer(100), O::integer(200), O::integer(400), O::integer(600)}));
  // The opposite corner adds the margin to the box's origin: 100 + 36 and 200 + 36.
  add_bates_numbers(doc, "N", "", 10, 1, 4, "bottom-left");
  EXPECT_NE(last_appended(doc, 0).find("136 236 Td"), std::string::npos) << last_appended(doc, 0);
}

TEST(BatesNumbers, Limits) {
  Document doc = document_with_pages(1);
  add_bates_numbers(doc, "", "", 1, 5, kMaxBatesDigits, "bottom-left");
  EXPECT_NE(last_appended(doc, 0).find(std::string(kMaxBatesDigits - 1, '0') + "5) Tj"), std::string::npos);
  // Copied after the successful stamp, so that only the failing calls lie between the two
  // comparisons.
  const ObjectTable before = doc.objects();
  EXPECT_THROW(add_bates_numbers(doc, "", "", 10, 1, kMaxBatesDigits + 1, "bottom-left"), PdfError);
  // The same page listed twice needs two numbers, and the second would pass the largest 64-bit
  // value.
  EXPECT_THROW(add_bates_numbers(doc, "", "", 10, UINT64_MAX, 1, "bottom-left", std::vector<std::size_t>{0, 0}),
               PdfError);
  EXPECT_THROW(add_bates_numbers(doc, "\xD0", "", 10, 1, 1, "bottom-left"), PdfError);  // cut UTF-8
  EXPECT_EQ(doc.objects(), before);
  // One number fits at the very top of the range.
  EXPECT_EQ(add_bates_numbers(doc, "", "", 10, UINT64_MAX, 1, "bottom-left"), 1u);
  EXPECT_NE(last_appended(doc, 0).find("(18446744073709551615) Tj"), std::string::npos);
}

}  // namespace
}  // namespace quira::content

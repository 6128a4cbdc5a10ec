// CSV, RTF and HTML as new documents: RFC 4180 parsing, the column layout
// with its cut cells, and the plain text that RTF and HTML reduce to,
// mended faults included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "convert/import_fixtures.h"
#include "convert/other_to_pdf.h"
#include "pdf/error.h"

namespace quira::convert {
namespace {

using testing::kCommand;
using testing::message_of;
using testing::TempDir;

// A row keeps its own number of fields, so "a,b" followed by "c" gives rows of two and one with no
// padding. A line feed ends a row but does not start another, which is why "a\r\nb\r\n" has two
// rows and a lone line feed has one row holding one empty field.
TEST(Csv, ParsesAsRfc4180) {
  struct Case {
    std::string name, text;
    CsvTable table;
  } cases[] = {
      {"ragged rows", "a,b\nc", {{"a", "b"}, {"c"}}},
      {"quoted comma", "\"x, y\",z", {{"x, y", "z"}}},
      {"doubled quotes are one quote", "\"say \"\"hi\"\"\",\"\"", {{"say \"hi\"", ""}}},
      {"a quote inside an unquoted field is text", "5\" screen,ok\nnext,row", {{"5\" screen", "ok"}, {"next", "row"}}},
      {"line break inside quotes", "\"one\ntwo\",3", {{"one\ntwo", "3"}}},
      {"CRLF rows, no empty last row", "a\r\nb\r\n", {{"a"}, {"b"}}},
      {"empty line in the middle", "a\n\nb", {{"a"}, {""}, {"b"}}},
      {"one line feed", "\n", {{""}}},
      {"spaces stay", " a , b ", {{" a ", " b "}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_csv(c.text), c.table);
  }
  // Empty text has no rows at all, unlike a lone line feed. Carriage returns without a line feed
  // neither end a row nor start a field.
  EXPECT_TRUE(parse_csv("").empty());
  EXPECT_TRUE(parse_csv("\r\r").empty());
}

TEST(Csv, LaysRowsOutInColumnsAndCutsLongCells) {
  TempDir dir;
  std::string text = std::string(30, 'a') + ",b,c\n";
  // The first word and its space are five characters but six bytes, so a cut that keeps 23 bytes
  // leaves 17 of the x's. Counting characters would leave 18.
  text += "caf\u00e9 " + std::string(21, 'x') + "\u00e9tail,middle,last\n";  // é straddles byte 23
  // Rows 3 to 46 follow the two long ones, so each label equals its row number and lines[45] must
  // start with r46.
  for (int i = 3; i <= 46; ++i) text += fmt::format("r{},s,t\n", i);
  const Document doc = csv_to_pdf(text, kCommand);
  ASSERT_EQ(doc.page_count(), 2u);
  const auto lines = testing::pdftotext_lines(testing::save_checked(doc, dir, "table.pdf"));
  ASSERT_EQ(lines.size(), 46u);
  // The 26 characters are the 23 that are kept and the three dots. The other columns are left out
  // of the comparison, because their spacing is up to pdftotext.
  EXPECT_EQ(lines[0].substr(0, 26), std::string(23, 'a') + "...");
  // 23 bytes would end inside the second é; the cut keeps the boundary before it.
  EXPECT_EQ(lines[1].substr(0, lines[1].find("...") + 3), "caf\u00e9 " + std::string(17, 'x') + "...");
  EXPECT_EQ(lines[45].substr(0, 3), "r46");
}

TEST(Csv, RefusesWhatItCannotLayOut) {
  EXPECT_EQ(message_of([] { csv_to_pdf("", kCommand); }), "CSV file has no rows");
  EXPECT_EQ(message_of([] { csv_to_pdf("\r", kCommand); }), "CSV file has no rows");
  // Margins of 45 points at top and bottom leave 10 points of a 100 point page, less than one row
  // of 12 times 1.2, or 14.4 points.
  EXPECT_EQ(message_of([] { csv_to_pdf("a", {12, 612, 100, 45, 1.2}); }), "Page too small for CSV table");
  // N commas separate N + 1 fields, so this row is one column over the limit and the row below,
  // with one comma less, meets it exactly.
  EXPECT_EQ(message_of([] { csv_to_pdf(std::string(kMaxCsvColumns, ','), kCommand); }),
            "The CSV table has more than 1000 columns");
  EXPECT_NO_THROW(csv_to_pdf(std::string(kMaxCsvColumns - 1, ','), kCommand));
}

TEST(Csv, RowsBelowTheMarginContinueOnTheNextPage) {
  // A leading of 0.5: 90 rows fit by count, but the baseline reaches the
  // margin after 106 pt / 6 pt rows; nothing is dropped.
  const TextToPdfOptions tight{12, 612, 792, 72, 0.5};
  std::string text;
  // At 6 points a row, 120 rows need 720 points, more than the 648 between the margins of a 792
  // point page.
  for (int i = 0; i < 120; ++i) text += fmt::format("{}\n", i);
  TempDir dir;
  const Document doc = csv_to_pdf(text, tight);
  const auto lines = testing::pdftotext_lines(testing::save_checked(doc, dir, "tight.pdf"));
  EXPECT_GE(doc.page_count(), 2u);
  std::size_t drawn = 0;
  for (const auto& line : lines) drawn += line.empty() ? 0 : 1;
  EXPECT_GE(drawn, 60u);  // pdftotext may merge rows of half-height lines
}

TEST(Rtf, ReducesToItsBodyText) {
  struct Case {
    std::string name, rtf, text;
  } cases[] = {
      {"outside the document nothing", "before{\\rtf1 body}after", "body"},
      {"source line breaks are no text", "{\\rtf1 one\\par\r\ntwo\nthree}", "one\ntwothree"},
      {"tables and info skipped",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
       "{\\info{\\title T}}{\\*\\generator Writer;}Body}",
       "Body"},
      {"hex escapes by the default code page", "{\\rtf1 caf\\'e9 \\'80}", "caf\u00e9 \u20ac"},
      {"hex escapes by ansicpg", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0}", "\u041f\u0440"},
      {"unicode with its fallback skipped", "{\\rtf1 \\u8364?5 \\uc2\\u945\\'3f\\'3fb}", "\u20ac5 \u03b1b"},
      {"negative unicode values", "{\\rtf1 \\u-3908?}", "\uf0bc"},
      {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"},
      {"no-break space and tab", "{\\rtf1 a\\~b\\tab c}", "a\u00a0b\tc"},
      {"pictures skipped", "{\\rtf1 x{\\pict\\pngblip 89504e47}y}", "xy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rtf_to_text(c.rtf), c.text);
  }
}

TEST(Rtf, TheLibreOfficeFileGivesItsBodyWithoutFontNames) {
  const char* source = std::getenv("QUIRA_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "QUIRA_SOURCE_DIR must name the source folder";
  const std::string rtf = testing::read_file(std::filesystem::path(source) / "core/tests/convert/fixtures/letter.rtf");
  ASSERT_FALSE(rtf.empty());
  // The body starts on the first line: the header's line breaks are no text.
  EXPECT_EQ(rtf_to_text(rtf).substr(0, 13), "Dear reader,\n");
  TempDir dir;
  const auto lines = testing::pdftotext_lines(testing::save_checked(rtf_to_pdf(rtf, kCommand), dir, "letter.pdf"));
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  EXPECT_NE(all.find("Dear reader,"), std::string::npos) << all;
  EXPECT_NE(all.find("Caf\u00e9 prices rose by 5 \u20ac."), std::string::npos) << all;
  // The font names and the semicolons that end font table entries would show up here if a header
  // group leaked into the body. The fixture's body must therefore stay free of semicolons.
  EXPECT_EQ(all.find("Liberation"), std::string::npos) << all;
  EXPECT_EQ(all.find("Times New Roman"), std::string::npos) << all;
  EXPECT_EQ(all.find(";"), std::string::npos) << all;
}

TEST(Html, ReducesToLinesOfText) {
  // Unknown names and surrogate code points such as &#xD800; give no text, while a reference
  // without its semicolon stays as written. The expected texts end in one line feed, even where
  // the source has none.
  struct Case {
    std::string name, html, text;
  } cases[] = {
      {"block tags break lines in any case", "a<P>b<br/>c<Div>d</div>e<h3>f", "a\nb\nc\nde\nf\n"},
      {"closing tags do not break", "<span>a</span><b>b</b>", "ab\n"},
      {"script and style dropped", "x<script>var a = '<p>';</script><STYLE>p{}</style>y", "xy\n"},
      {"references", "&amp; &lt;&gt; &copy; &#169; &#x20AC; &bogus; &#xD800;", "& <> \u00a9 \u00a9 \u20ac\n"},
      {"unterminated long reference stays", "&abcdefghij x", "&abcdefghij x\n"},
      {"blank lines collapse", "<p>one</p>\n\n\n   <p>   two", "\none\n\ntwo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_to_text(c.html), c.text);
  }
}

}  // namespace
}  // namespace quira::convert

// The plain-text and Markdown exports: separators, ranges, the heading
// rules (CJK included) and pdftotext reading the same pages.
#include <gtest/gtest.h>

#include "convert/export_fixtures.h"
#include "convert/text_export.h"
#include "support/pdf_checks.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

using text_export::MarkdownExportOptions;
using text_export::TextExportOptions;

TestDoc abc() {
  TestDoc t;
  for (const char* letter : {"A", "B", "C"}) t.add_page(std::string("BT /F1 12 Tf 72 700 Td (") + letter + ") Tj ET");
  return t;
}

// Ranges are zero-based and include both ends. A start of 9 reads as the last page and an end of
// 20 stops there, but a start after the end gives an empty string.
TEST(TextExport, PlainTextSeparatorsAndRanges) {
  TestDoc t = abc();
  const std::string a = convert::to_txt(t.doc, {});
  ASSERT_FALSE(a.empty());
  const std::string page_a = convert::to_txt(t.doc, {0, 0});
  const std::string page_b = convert::to_txt(t.doc, {1, 1});
  const std::string page_c = convert::to_txt(t.doc, {9, std::nullopt});
  EXPECT_NE(page_a.find('A'), std::string::npos);
  EXPECT_EQ(a, page_a + "\n\n---\n\n" + page_b + "\n\n---\n\n" + page_c);
  EXPECT_EQ(convert::to_txt(t.doc, {2, 1}), "");
  EXPECT_EQ(convert::to_txt(t.doc, {1, 20}), page_b + "\n\n---\n\n" + page_c);
  TextExportOptions custom;
  // The separator goes between pages, with none before the first or after the last.
  custom.page_separator = "|";
  EXPECT_EQ(convert::to_txt(t.doc, custom), page_a + "|" + page_b + "|" + page_c);
  EXPECT_EQ(convert::to_txt(Document::create(), {}), "");
  // With no pages even the leading HTML comment is left out, unlike the backwards range in the
  // next test, which still writes it.
  EXPECT_EQ(convert::to_markdown(Document::create(), {}), "");
}

TEST(TextExport, MarkdownPages) {
  TestDoc t = abc();
  const std::string a = convert::to_txt(t.doc, {0, 0});
  const std::string b = convert::to_txt(t.doc, {1, 1});
  const std::string c = convert::to_txt(t.doc, {2, 2});
  const MarkdownExportOptions options;
  // Expected pages are built with the page converter itself, so this test pins how pages are put
  // together and leaves the heading rules to the next one.
  const auto md = [&](const std::string& text) { return text_export::text_to_markdown(text, options); };
  EXPECT_EQ(convert::to_markdown(t.doc, {}),
            "<!-- Exported with Velora -->\n\n" + md(a) + "\n---\n\n" + md(b) + "\n---\n\n" + md(c));
  MarkdownExportOptions backwards;
  backwards.start_page = 2;
  backwards.end_page = 0;
  EXPECT_EQ(convert::to_markdown(t.doc, backwards), "<!-- Exported with Velora -->\n\n");
}

TEST(TextExport, MarkdownHeadings) {
  // A line in capitals, or one without letters such as "2024 - 12", becomes "#"; other headings
  // become "##". "Chapter 2 Results" counts after a blank line but not straight after body text,
  // and closing punctuation rules a heading out. In the long-title case the lines have 29 and 1
  // characters, average 15, so 29 exceeds 1.3 * 15 = 19.5. Two lines of 81 pass that ratio, so
  // their own length is what refuses them. Markdown signs in the text are not escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"INTRODUCTION\nThis is the body of the text, which runs on.\n",
       "# INTRODUCTION\nThis is the body of the text, which runs on.\n"},
      {"Some words of body text here\n\nChapter 2 Results\nBody text goes on for a while.\n",
       "Some words of body text here\n\n## Chapter 2 Results\nBody text goes on for a while.\n"},
      {"Body text, running on.\nChapter 2 Results\n", "Body text, running on.\nChapter 2 Results\n"},
      {"Dear Sir,\nmore", "Dear Sir,\nmore\n"},
      {"Hi\n", "Hi\n"},
      {"END.\n", "END.\n"},
      {"A; B;\n", "A; B;\n"},
      {"2024 - 12\n", "# 2024 - 12\n"},
      {"\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA7\xE3\x81\x99\n", "## \xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\xA7\xE3\x81\x99\n"},
      {"\xC3\x89T\xC3\x89 CHAUD\n", "# \xC3\x89T\xC3\x89 CHAUD\n"},
      {"\n\n\n", "\n\n\n"},
      {"   indented line here, body.\t \r\nnext\r\n", "indented line here, body.\nnext\n"},
      // Longer than 1.3 times the average of the page's lines.
      {"A long title line of the page\nx\n", "A long title line of the page\nx\n"},
      {std::string(81, 'A') + "\n" + std::string(81, 'b') + "\n", std::string(81, 'A') + "\n" + std::string(81, 'b') + "\n"},
      {"**bold** _x_\n", "## **bold** _x_\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text_export::text_to_markdown(text, {}), expected) << text;

  // Turning headings off leaves the trimming of each line and the blank lines as they were.
  MarkdownExportOptions off;
  off.detect_headings = false;
  EXPECT_EQ(text_export::text_to_markdown("  TITLE  \n\n body \n", off), "TITLE\n\nbody\n");
}

TEST(TextOracle, PageTextReadsAsPdftotextDoes) {
  require_program("pdftotext");
  TestDoc t;
  t.add_page("BT /F1 12 Tf 72 700 Td (Hello world) Tj 0 -20 Td (second line) Tj ET");
  TempDir dir;
  const auto pdf = save_pdf(t.doc, dir, "t.pdf");
  const CommandResult r = run_command("pdftotext '" + pdf.string() + "' - 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Comparing words rather than raw output leaves spacing and line breaks free to differ. Form
  // feed is a separator because pdftotext ends a page with one, and the space added to the text
  // flushes the last word.
  const auto words = [](const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (const char ch : text + " ") {
      if (ch == ' ' || ch == '\n' || ch == '\f') {
        if (!word.empty()) out.push_back(word);
        word.clear();
      } else {
        word += ch;
      }
    }
    return out;
  };
  EXPECT_EQ(words(convert::to_txt(t.doc, {})), words(r.output));
}

}  // namespace
}  // namespace quira::testing

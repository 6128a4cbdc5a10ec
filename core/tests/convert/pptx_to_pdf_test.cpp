// PowerPoint packages as documents: slide order by number, paragraphs as
// wrapped lines, decoded references, and slides that continue on a
// further page, read back by pdftotext.
#include <gtest/gtest.h>

#include <functional>

#include "convert/import_fixtures.h"
#include "convert/pptx_to_pdf.h"
#include "pdf/error.h"

namespace quira::convert {
namespace {

using testing::kCommand;
using testing::message_of;
using testing::TempDir;

// Paragraphs are inserted as raw XML. The a:pPr element has a name that starts like a:p, so a
// reader matching by prefix would count too many paragraphs, and the line feed after a paragraph
// lies outside any text run.
std::string slide(const std::vector<std::string>& paragraphs) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)";
  for (const auto& p : paragraphs) xml += "<a:p><a:pPr algn=\"l\"></a:pPr>" + p + "</a:p>\n";
  return xml + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// The text is not escaped here, so callers write &amp; and &lt; themselves, which lets them test
// how references are decoded.
std::string run(const std::string& text) { return "<a:r><a:rPr b=\"1\"/><a:t>" + text + "</a:t></a:r>"; }

TEST(Pptx, SlidesInNumberOrderOneLinePerParagraph) {
  const std::string zip = testing::python_zip({
      {"[Content_Types].xml", "<Types/>"},
      {"ppt/slides/slide10.xml", slide({run("Ten")})},
      {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"},
      {"ppt/slideLayouts/slideLayout1.xml", slide({run("Layout")})},
      {"ppt/slides/slide2.xml", slide({run("Bold") + run("Plain"), run("Fish &amp; chips &#x20AC;5 &lt;b&gt;")})},
      {"ppt/slides/slide1.xml", slide({run("Title"), run("First  body"), run("Second")})},
      {"ppt/slides/slide3.xml", slide({})},
      {"ppt/slides/slideX.xml", slide({run("Not a slide")})},
  });
  const Document doc = pptx_to_pdf(as_bytes(zip), kCommand);
  // Slides 1, 2, 3 and 10 give a page each, including slide 3, which has no paragraphs. The
  // layout, the relationships part and slideX are not slides.
  ASSERT_EQ(doc.page_count(), 4u);
  TempDir dir;
  const auto lines = testing::pdftotext_lines(testing::save_checked(doc, dir, "slides.pdf"));
  // Slide 10 comes last although it is first in the archive, since order goes by number.
  // Neighbouring runs join without a space, hence BoldPlain.
  EXPECT_EQ(lines, (std::vector<std::string>{"Title", "First body", "Second", "BoldPlain",
                                             "Fish & chips \u20ac5 <b>", "Ten"}));
}

TEST(Pptx, LongTextWrapsAndContinuesOnAFurtherPage) {
  // At 78 characters a line, 200 letters without a space are broken as 78 + 78 + 44. With the 50
  // short paragraphs that is 53 lines, 45 on the first page and 8 on the second.
  std::vector<std::string> paragraphs{run(std::string(200, 'a'))};
  for (int i = 1; i <= 50; ++i) paragraphs.push_back(run("para" + std::to_string(i)));
  const std::string zip = testing::python_zip({{"ppt/slides/slide1.xml", slide(paragraphs)}});
  const Document doc = pptx_to_pdf(as_bytes(zip), kCommand);
  ASSERT_EQ(doc.page_count(), 2u);  // 3 + 50 lines, 45 a page
  TempDir dir;
  const auto lines = testing::pdftotext_lines(testing::save_checked(doc, dir, "long.pdf"));
  ASSERT_EQ(lines.size(), 53u);
  EXPECT_EQ(lines[0], std::string(78, 'a'));
  EXPECT_EQ(lines[2], std::string(44, 'a'));
  EXPECT_EQ(lines[52], "para50");
}

TEST(Pptx, RefusesPackagesWithoutSlides) {
  // A valid archive without slides has its own message, different from that for bytes that are no
  // archive. The second input is longer than the 22 bytes of the smallest ZIP end record, so it is
  // refused for lacking that record and not for its length.
  const std::string docx = testing::python_zip({{"word/document.xml", "<w:document/>"}});
  EXPECT_EQ(message_of([&] { pptx_to_pdf(as_bytes(docx), kCommand); }), "PPTX file contains no slides");
  EXPECT_EQ(message_of([] { pptx_to_pdf(as_bytes(std::string("not a zip at all, long enough")), kCommand); }),
            "Invalid or corrupted PDF structure: ZIP: end of central directory not found");
}

// A plus sign is accepted before the number and the extension is not checked. A minus sign, a
// missing number and one too large for 64 bits rule the entry out.
TEST(Pptx, SlideNumbersParseStrictly) {
  const std::string zip = testing::python_zip({{"ppt/slides/slide+2.xml", "a"},
                                               {"ppt/slides/slide1.xml", "b"},
                                               {"ppt/slides/slide99999999999999999999.xml", "c"},
                                               {"ppt/slides/slide-1.xml", "d"},
                                               {"ppt/slides/slide.xml", "e"},
                                               {"ppt/slides/slide1.bin", "f"}});
  const Bytes bytes(zip.begin(), zip.end());
  const auto slides = pptx_slides(ZipArchive::parse(bytes));
  // Both entries numbered 1 are kept, in archive order: sorting by name would put slide1.bin
  // before slide1.xml.
  std::vector<std::pair<std::uint64_t, std::string>> expected{
      {1, "ppt/slides/slide1.xml"}, {1, "ppt/slides/slide1.bin"}, {2, "ppt/slides/slide+2.xml"}};
  EXPECT_EQ(slides, expected);
}

}  // namespace
}  // namespace quira::convert

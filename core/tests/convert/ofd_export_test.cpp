// The OFD export: both package templates byte for byte, the page numbering
// of a range, the text boundaries, the image parts, and unzip and xmllint
// reading every part, control characters included.
#include <gtest/gtest.h>

#include <limits>

#include "convert/export_fixtures.h"
#include "convert/ofd_export.h"
#include "convert/positioned_text.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

// Title and author must be passed already escaped, and `pages` as whole lines that each end in a
// newline, or empty. The creation date is a constant, so the comparison doesn't depend on the
// clock.
std::string ofd_xml(const std::string& title, const std::string& author, const std::string& pages) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<OFD:OFD xmlns:OFD=\"http://www.ofdspec.org/2016\" Version=\"1.0\">\n"
         "  <OFD:DocBody>\n    <OFD:DocInfo>\n"
         "      <OFD:DocTitle>" + title + "</OFD:DocTitle>\n"
         "      <OFD:Author>" + author + "</OFD:Author>\n"
         "      <OFD:CreationDate>2026-08-01T00:00:00</OFD:CreationDate>\n"
         "    </OFD:DocInfo>\n    <OFD:DocRoot>\n      <OFD:Pages>\n" + pages +
         "      </OFD:Pages>\n    </OFD:DocRoot>\n  </OFD:DocBody>\n</OFD:OFD>";
}

TEST(OfdExport, EscapeCopiesTextButNoControls) {
  EXPECT_EQ(ofd::xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(ofd::xml_escape(std::string("t\tn\nr\r\x01\x1f\0x\xC3\xA9", 12)), "t\tn\nr\r   x\xC3\xA9");
}

TEST(OfdExport, PageDescriptionAndDocument) {
  TestDoc t;
  t.add_page("");
  t.add_page("");
  // The top of a boundary is the height less y less the size: 792 - 700 - 12 = 80. The second text
  // lies 100 points lower, at 600, which gives 792 - 600 - 9 = 183.
  t.add_page("BT /F2 12 Tf 72.04 700 Td (Hi) Tj /F3 9 Tf 0 -100 Td (a&b) Tj ET", std::nullopt, 612, 792);
  t.add_page("BT /F1 10 Tf 10 10 Td (p4) Tj ET", std::nullopt, 595.28, 841.89);
  t.doc.set_info("Title", "R&D's");
  // The range 2 to 3 counts from 0 and picks the third and fourth pages, yet the package numbers
  // them afresh as Page_1 and Page_2.
  const Bytes archive = convert::to_ofd(t.doc, {2, 3, 72});
  EXPECT_EQ(part_names(archive),
            (std::vector<std::string>{"OFD.xml", "Doc_0/Pages/Page_1/Page.xml",
                                      "Doc_0/Pages/Page_1/Res/Image_0.png", "Doc_0/Pages/Page_2/Page.xml",
                                      "Doc_0/Pages/Page_2/Res/Image_0.png"}));
  EXPECT_EQ(part(archive, "OFD.xml"),
            ofd_xml("R&amp;D&apos;s", "",
                    "        <OFD:Page ID=\"Page_1\" BaseLoc=\"Doc_0/Pages/Page_1\" />\n"
                    "        <OFD:Page ID=\"Page_2\" BaseLoc=\"Doc_0/Pages/Page_2\" />\n"));
  const std::string page1 = part(archive, "Doc_0/Pages/Page_1/Page.xml");
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OFD:Page xmlns:OFD=\"http://www.ofdspec.org/2016\" ID=\"Page_1\">\n"
      "  <OFD:Area PhysicalBox=\"0 0 612 792\" />\n  <OFD:Content>\n    <OFD:Layer ID=\"L1\" Type=\"Body\">\n"
      "      <OFD:ImageObject ID=\"IMG0\" ResourceID=\"R0\" Boundary=\"0 0 612 792\" />\n";
  // An ASSERT, because the substr below is meaningful only when the head matches, and throws if
  // the part is shorter than it.
  ASSERT_TRUE(page1.starts_with(head)) << page1;
  // Helvetica-Bold "Hi": H 722, i 278 thousandths of 12 points.
  EXPECT_EQ(page1.substr(head.size()),
            "      <OFD:TextObject ID=\"T0\" Boundary=\"72.0 80.0 12.0 12.0\" Size=\"12\" Weight=\"bold\" >\n"
            "        <OFD:TextCode>Hi</OFD:TextCode>\n      </OFD:TextObject>\n"
            "      <OFD:TextObject ID=\"T1\" Boundary=\"72.0 183.0 16.0 9.0\" Size=\"9\" Italic=\"true\" >\n"
            "        <OFD:TextCode>a&amp;b</OFD:TextCode>\n      </OFD:TextObject>\n"
            "    </OFD:Layer>\n  </OFD:Content>\n</OFD:Page>");
  const std::string page2 = part(archive, "Doc_0/Pages/Page_2/Page.xml");
  EXPECT_NE(page2.find("PhysicalBox=\"0 0 595 842\""), std::string::npos);
  // The boundary uses the exact height, 841.89 - 10 - 10 = 821.89, shown as 821.9. The 842 of the
  // rounded box would have given 822.0.
  EXPECT_NE(page2.find("<OFD:TextObject ID=\"T0\" Boundary=\"10.0 821.9 "), std::string::npos) << page2;
  EXPECT_TRUE(part(archive, "Doc_0/Pages/Page_2/Res/Image_0.png").starts_with("\x89PNG"));
}

TEST(OfdExport, EdgeCases) {
  try {
    convert::to_ofd(Document::create(), {});
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::NoPages);
  }
  TestDoc two;
  two.add_page("");
  two.add_page("");
  const Bytes backwards = convert::to_ofd(two.doc, {1, 0, 72});
  EXPECT_EQ(part_names(backwards), std::vector<std::string>{"OFD.xml"});
  EXPECT_EQ(part(backwards, "OFD.xml"), ofd_xml("", "", ""));

  // A zero-size page fails to render: its description stays, its picture goes.
  TestDoc empty_box;
  // The package must still be written, with the page listed and only its image part left out.
  empty_box.add_page("BT ET", std::nullopt, 0, 0);
  const Bytes no_image = convert::to_ofd(empty_box.doc, {});
  EXPECT_EQ(part_names(no_image), (std::vector<std::string>{"OFD.xml", "Doc_0/Pages/Page_1/Page.xml"}));
}

// Each fragment starts as a copy of `plain`, so just the differences are set.
TEST(OfdExport, TextObjects) {
  docx::TextFragment plain;
  plain.text = "<x>";
  plain.x = 1;
  plain.y = 2;
  plain.font_size = 3.5;
  docx::TextFragment styled = plain;
  styled.glyph_widths = {1.25, 2.5};
  styled.bold = true;
  styled.italic = true;
  styled.font_size = 2.5;
  docx::TextFragment odd = plain;
  odd.x = std::numeric_limits<double>::quiet_NaN();
  odd.font_size = std::numeric_limits<double>::infinity();
  // The page height is 10, so the tops are 10 - 2 - 3.5 = 4.5 and 10 - 2 - 2.5 = 5.5. The width is
  // the sum of the glyph advances, 1.25 + 2.5 = 3.75, shown as 3.8. Size is a whole number with
  // halves going to even: 3.5 becomes 4 and 2.5 becomes 2. NaN and infinite values come out as
  // zero.
  const std::tuple<docx::TextFragment, std::size_t, std::string> cases[] = {
      // No advances: a width of negative zero.
      {plain, 0, "<OFD:TextObject ID=\"T0\" Boundary=\"1.0 4.5 -0.0 3.5\" Size=\"4\" >"},
      {styled, 12, "<OFD:TextObject ID=\"T12\" Boundary=\"1.0 5.5 3.8 2.5\" Size=\"2\" Weight=\"bold\" Italic=\"true\" >"},
      {odd, 1, "<OFD:TextObject ID=\"T1\" Boundary=\"0.0 0.0 -0.0 0.0\" Size=\"0\" >"},
  };
  for (const auto& [f, index, opening] : cases)
    EXPECT_EQ(ofd::text_object_xml(f, index, 10),
              "      " + opening + "\n        <OFD:TextCode>&lt;x&gt;</OFD:TextCode>\n      </OFD:TextObject>\n");
}

TEST(OfdOracle, UnzipAndXmllintReadEveryPart) {
  require_program("unzip");
  require_program("xmllint");
  TestDoc t;
  // Octal 007 is a bell, which XML 1.0 forbids even as a character reference, so xmllint would
  // reject the part if it got through. The tab (011) is allowed.
  t.add_page("BT /F1 12 Tf 72 700 Td (bell\\007 tab\\011 <&>) Tj ET");
  t.add_page("BT /F1 12 Tf 72 700 Td (two) Tj ET");
  // The control byte in the author tests the same rule for OFD.xml as the bell does for a page.
  t.doc.set_info("Author", std::string("A\x01uthor", 7));
  TempDir dir;
  const auto path = dir.file("t.ofd");
  const Bytes archive = convert::to_ofd(t.doc, {});
  write_file(path, std::string(archive.begin(), archive.end()));
  // The -t switch unpacks each part in memory and compares its checksum without writing files.
  const CommandResult test = run_command("unzip -t '" + path.string() + "' 2>&1");
  EXPECT_EQ(test.exit_code, 0) << test.output;
  int checked = 0;
  for (const ZipPart& p : zip_parts(archive)) {
    if (!p.name.ends_with(".xml")) continue;
    // Numbered names, because the part names contain folders that don't exist in the temporary
    // one.
    const auto file = dir.file("part" + std::to_string(checked++) + ".xml");
    write_file(file, p.data);
    const CommandResult lint = run_command("xmllint --noout '" + file.string() + "' 2>&1");
    EXPECT_EQ(lint.exit_code, 0) << p.name << ": " << lint.output;
  }
  // OFD.xml and two Page.xml; without this count the test would pass even if the loop had found no
  // XML part.
  EXPECT_EQ(checked, 3);
}

}  // namespace
}  // namespace quira::testing

// Text watermarks: the fragment's fixed lines, the nine positions on boxes
// that do not start at 0 or are inherited, the page choices, resource
// re-pointing and reuse, and the resources a page inherits.
#include "markup/watermark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "content/page_content.h"
#include "content/stamp_common.h"
#include "support/test_support.h"

namespace quira::watermark {
namespace {

Document pages(std::size_t count) {
  Document doc = Document::create();
  for (std::size_t i = 0; i < count; ++i) doc.add_page(612, 792);
  return doc;
}

// Gives the data of all the page's content streams, or an empty string if the page has no
// Contents.
std::string page_content(const Document& doc, std::size_t index) {
  const PdfObject* page = doc.get_object(doc.page_id(index));
  const PdfObject* contents = page ? page->get("Contents") : nullptr;
  if (!contents) return {};
  const Bytes bytes = doc.collect_stream_data(*contents);
  return std::string(bytes.begin(), bytes.end());
}

// Reads only what the page itself holds: inherited entries and references are not followed. The
// page must have its own Resources with a direct dictionary under `kind`, otherwise a null pointer
// is dereferenced. The result points into the document.
const Dictionary& resources_of(const Document& doc, std::size_t index, std::string_view kind) {
  return doc.get_object(doc.page_id(index))->get("Resources")->get(kind)->as_dict();
}

TEST(Watermark, DefaultFragmentOnALetterPage) {
  Document doc = pages(1);
  add_text_watermark(doc, TextWatermark{}, AllPages{});
  const ObjectId page = doc.page_id(0);
  // The state's name carries the page's object number, so pages that share a resource dictionary
  // do not overwrite each other's entry.
  const std::string gs = "GS_WM_" + std::to_string(page.id);
  // The width is estimated as half the font size per character: 9 × 60 × 0.5 = 270. Centred on 612
  // that gives x = 306 - 135 = 171, and y is 792 / 2 = 396. The default rotation of 45 degrees
  // gives the four 0.7071 factors.
  const std::string expected =
      "q\n/" + gs +
      " gs\n0.500 0.500 0.500 rg\n0.500 0.500 0.500 RG\n"
      "0.7071 0.7071 -0.7071 0.7071 171.00 396.00 cm\nBT\n/F_WM 60 Tf\n(WATERMARK) Tj\nET\nQ\n";
  EXPECT_NE(page_content(doc, 0).find(expected), std::string::npos) << page_content(doc, 0);

  const ObjectId gs_id = *resources_of(doc, 0, "ExtGState").get(gs)->reference_if();
  EXPECT_EQ(*doc.get_object(gs_id)->get("CA"), PdfObject::real(0.3));
  EXPECT_EQ(*doc.get_object(gs_id)->get("ca"), PdfObject::real(0.3));
  const ObjectId font = *resources_of(doc, 0, "Font").get("F_WM")->reference_if();
  EXPECT_EQ(font.id, gs_id.id + 1);  // graphics state, then font
  EXPECT_EQ(*doc.get_object(font)->get_name("BaseFont"), "Helvetica");
  EXPECT_EQ(*doc.get_object(font)->get_name("Encoding"), "WinAnsiEncoding");
}

TEST(Watermark, PositionsRotationAndOutline) {
  struct Case {
    std::uint8_t h, v;
    double size;
    std::string text;
    page::Box box;
    std::string origin;
  };
  // Alignments 0, 1 and 2 mean left, centre, right and top, middle, bottom, with a margin of 50.
  // "DRAF" at 20 pt is taken as 4 × 20 × 0.5 = 40 wide, so right is 612 - 50 - 40 = 522 and top is
  // 792 - 50 - 20 = 722.
  const Case cases[] = {
      {0, 2, 60, "WATERMARK", {0, 0, 612, 792}, "50.00 50.00"},
      {2, 0, 20, "DRAF", {0, 0, 612, 792}, "522.00 722.00"},
      {7, 9, 20, "DRAF", {0, 0, 612, 792}, "522.00 722.00"},  // any other value: right, top
      {1, 1, 10, "ab", {0, 0, 595.5, 842}, "292.75 421.00"},
      // A box that does not start at 0: placed inside it.
      {1, 1, 10, "ab", {100, 100, 400, 400}, "245.00 250.00"},
      {0, 2, 10, "x", {400, 400, 100, 100}, "150.00 150.00"},
      // One encoded character per é.
      {1, 1, 10, "\xC3\xA9\xC3\xA9", {0, 0, 100, 100}, "45.00 50.00"},
  };
  for (const Case& c : cases) {
    TextWatermark mark;
    mark.h_align = c.h;
    mark.v_align = c.v;
    mark.font_size = c.size;
    mark.text = c.text;
    mark.rotation = 0;
    // The corners of a box may come in either order. {400, 400, 100, 100} becomes origin 100, 100
    // with sides of 300, and left, bottom then lies at 150, 150.
    PageDimensions dims{std::min(c.box[0], c.box[2]), std::min(c.box[1], c.box[3]),
                        std::abs(c.box[2] - c.box[0]), std::abs(c.box[3] - c.box[1])};
    const std::string fragment = watermark_fragment(mark, "G", dims);
    EXPECT_NE(fragment.find("BT\n/F_WM " + content::format_number(c.size) + " Tf\n" + c.origin + " Td\n"),
              std::string::npos)
        << c.origin << "\n"
        << fragment;
    // Without a rotation the fragment places the text with Td alone and writes no matrix.
    EXPECT_EQ(fragment.find(" cm\n"), std::string::npos);
  }
  TextWatermark mark;
  mark.outline = true;
  mark.rotation = -90;
  mark.font_size = 12.5;
  mark.color = {1, 0.0625, 0.0005};  // a tie goes to even; 0.0005 lies above its tie
  mark.text = "a(b)\\c\nd";
  const std::string fragment = watermark_fragment(mark, "G", {});
  EXPECT_NE(fragment.find("1.000 0.062 0.001 rg\n1.000 0.062 0.001 RG\n"), std::string::npos) << fragment;
  // The matrix is cos, sin, -sin, cos; at -90 degrees that is 0, -1, 1, 0.
  EXPECT_NE(fragment.find("0.0000 -1.0000 1.0000 0.0000 "), std::string::npos) << fragment;
  EXPECT_NE(fragment.find("/F_WM 12.5 Tf\n2 Tr 1 w\n(a\\(b\\)\\\\c\\nd) Tj\n"), std::string::npos)
      << fragment;
}

TEST(Watermark, PageChoices) {
  struct Case {
    WatermarkPages choice;
    std::vector<bool> drawn;
  };
  // Ranges and custom lists count pages from 0 and include both ends, while even and odd count
  // from 1: EvenPages draws on index 1, the second page. Indexes past the last page are ignored, a
  // reversed range draws nothing, and a custom list may be unsorted and repeat pages.
  const Case cases[] = {
      {AllPages{}, {true, true, true}},
      {EvenPages{}, {false, true, false}},
      {OddPages{}, {true, false, true}},
      {PageRange{1, 1}, {false, true, false}},
      {PageRange{1, 99}, {false, true, true}},
      {PageRange{2, 1}, {false, false, false}},
      {CustomPages{{2, 0, 2, 50}}, {true, false, true}},
  };
  for (const Case& c : cases) {
    Document doc = pages(3);
    add_text_watermark(doc, TextWatermark{}, c.choice);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(page_content(doc, i).find("WATERMARK") != std::string::npos, c.drawn[i]) << i;
  }
  Document empty = Document::create();
  EXPECT_NO_THROW(add_text_watermark(empty, TextWatermark{}, AllPages{}));
}

TEST(Watermark, SecondCallRepointsTheStateAndReusesTheFont) {
  Document doc = pages(1);
  add_text_watermark(doc, TextWatermark{}, AllPages{});
  const std::string gs = "GS_WM_" + std::to_string(doc.page_id(0).id);
  // Taken as a copy, because the second call changes the dictionary it is read from.
  const PdfObject first_font = *resources_of(doc, 0, "Font").get("F_WM");
  TextWatermark second;
  second.opacity = 0.8;
  second.font_name = "Times-Roman";
  add_text_watermark(doc, second, AllPages{});
  const std::string content = page_content(doc, 0);
  // Both marks are in the content, since the first and last matches differ. The first fragment
  // still names the same state, so the new opacity of 0.8 applies to it as well.
  EXPECT_NE(content.find("WATERMARK"), content.rfind("WATERMARK"));
  const ObjectId gs_id = *resources_of(doc, 0, "ExtGState").get(gs)->reference_if();
  EXPECT_EQ(*doc.get_object(gs_id)->get("ca"), PdfObject::real(0.8));
  // The name F_WM is already taken on this page, so the first font stays even though the second
  // mark asks for Times-Roman.
  EXPECT_EQ(*resources_of(doc, 0, "Font").get("F_WM"), first_font);
  EXPECT_EQ(resources_of(doc, 0, "Font").size(), 1u);
}

TEST(Watermark, InheritedResourcesAndBoxAreUsed) {
  Document doc = pages(2);
  const ObjectId root = doc.pages_dict().first;
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Courier")}}));
  const Dictionary shared{{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}};
  doc.get_object_mut(root)->dict_if()->set("Resources", PdfObject::dict(shared));
  doc.get_object_mut(root)->dict_if()->set(
      "MediaBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(300),
                                    PdfObject::integer(200)}));
  // With their own boxes gone, the pages take the 300 by 200 box from the tree's root. The text
  // "ab" at 10 pt is taken as 10 wide, so it starts at x = 150 - 5 = 145 and y = 100.
  for (std::size_t i = 0; i < 2; ++i) doc.get_object_mut(doc.page_id(i))->dict_if()->remove("MediaBox");
  TextWatermark mark;
  mark.rotation = 0;
  mark.text = "ab";
  mark.font_size = 10;
  // Marks the first page only; the second then shows whether the shared dictionary was altered.
  add_text_watermark(doc, mark, PageRange{0, 0});

  EXPECT_NE(page_content(doc, 0).find("145.00 100.00 Td"), std::string::npos) << page_content(doc, 0);
  const Dictionary& fonts = resources_of(doc, 0, "Font");
  // A page's own Resources replaces the inherited one entirely, so F1 has to be copied along with
  // the new font, or the page's other content would lose it.
  EXPECT_TRUE(fonts.contains("F1"));
  EXPECT_TRUE(fonts.contains("F_WM"));
  // The tree's dictionary and the other page are untouched.
  EXPECT_EQ(doc.get_object(root)->get("Resources")->as_dict(), shared);
  EXPECT_FALSE(doc.get_object(doc.page_id(1))->get("Resources"));
}

// When Resources or one of its entries is a reference, the new names go into the object it points
// to. The missing Font dictionary is created inside the referenced resources. The objects are read
// directly here because resources_of does not follow references.
TEST(Watermark, IndirectResourceDictionariesAreChangedInPlace) {
  Document doc = pages(1);
  const ObjectId ext = doc.add_object(PdfObject::dict({}));
  const ObjectId res = doc.add_object(PdfObject::dict({{"ExtGState", PdfObject::reference(ext)}}));
  doc.get_object_mut(doc.page_id(0))->dict_if()->set("Resources", PdfObject::reference(res));
  add_text_watermark(doc, TextWatermark{}, AllPages{});
  EXPECT_TRUE(doc.get_object(ext)->as_dict().contains("GS_WM_" + std::to_string(doc.page_id(0).id)));
  EXPECT_TRUE(doc.get_object(res)->get("Font")->as_dict().contains("F_WM"));
}

TEST(Watermark, UnwritableTextFailsBeforeAnyPageChanges) {
  Document doc = pages(2);
  // The whole serialized document is compared at the end, so a mark left on the first page before
  // the error would show.
  const Bytes before = doc.to_bytes();
  TextWatermark mark;
  mark.text = "\xE4\xB8";  // cut UTF-8
  try {
    add_text_watermark(doc, mark, AllPages{});
    // Reached only if the call returns without throwing.
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_NE(e.message().find("not valid UTF-8"), std::string::npos) << e.message();
  }
  mark.text = "ok";
  mark.font_size = std::numeric_limits<double>::infinity();
  EXPECT_THROW(add_text_watermark(doc, mark, AllPages{}), PdfError);
  EXPECT_EQ(doc.to_bytes(), before);
}

TEST(Watermark, TextBeyondTheFontsEncodingIsDrawnInFallbackFaces) {
  testing::TempDir dir;
  Document doc = pages(2);
  TextWatermark mark;
  mark.text = "Draft \xD0\x9F\xD1\x80\xD0\xBE\xD0\xB5\xD0\xBA\xD1\x82 \xE8\x8D\x89\xE7\xA8\xBF";  // Проект 草稿
  // Unrotated, the mark is one horizontal line that pdftotext can give back as a single string.
  mark.rotation = 0;
  mark.opacity = 1;
  mark.fallback.fontconfig_dirs = {testing::fallback_font_dir(dir).string()};
  add_text_watermark(doc, mark, AllPages{});
  for (std::size_t page = 0; page < 2; ++page) {
    // The Cyrillic in DejaVu Sans, the CJK in the CJK face: two faces.
    std::size_t faces = 0;
    // Only composite fonts are counted, which leaves out a simple font such as the one used for
    // the Latin part.
    for (const auto& [name, font] : resources_of(doc, page, "Font"))
      if (doc.resolve(font).get("Subtype")->is_name("Type0")) ++faces;
    EXPECT_EQ(faces, 2u);
  }
  const auto file = dir.file("marked.pdf");
  doc.save(file);
  testing::require_program("pdftotext");
  const auto text = testing::run_command("pdftotext -q -enc UTF-8 -f 1 -l 1 '" + file.string() + "' -");
  // The text must come back whole and in order, although its parts are drawn in different fonts.
  EXPECT_NE(text.output.find(mark.text), std::string::npos) << text.output;
  const auto check = testing::run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

}  // namespace
}  // namespace quira::watermark

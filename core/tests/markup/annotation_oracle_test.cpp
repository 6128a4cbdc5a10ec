// Annotations and watermarks checked by outside programs: qpdf --check and
// --json, pdftoppm against our renderer, Ghostscript's strict mode,
// pdftotext and pdffonts.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "markup/annotation_add.h"
#include "markup/annotation_list.h"
#include "markup/free_text.h"
#include "markup/stamp.h"
#include "markup/watermark.h"
#include "render/page_render.h"
#include "support/pdf_checks.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira::annotations {
namespace {

using nlohmann::json;
using quira::testing::require_program;
using quira::testing::expect_ghostscript_clean;
using quira::testing::expect_qpdf_clean;
using quira::testing::run_command;
using quira::testing::save_pdf;

// The literal is split after \x9F because the next letter, e, is itself a hex digit and would be
// read as part of the escape. The text mixes Latin letters, the euro sign and Chinese, so no
// single-byte encoding can hold all of it.
const std::string kNote =
    "Gr\xC3\xBC\xC3\x9F"
    "e \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87";                     // Grüße € 中文
// Drawn on the page as well as stored, so the text extraction test can look for it. Here the space
// after \xA9 ends the escape, and no split is needed.
const std::string kFreeText = "Caf\xC3\xA9 costs 5 \xE2\x82\xAC";  // Café costs 5 €

// Gives the text of one page, counted from 1, by using the same number for the first and last
// page; the closing dash sends the text to standard output. A helper that returns a value cannot
// use ASSERT_TRUE, so an absent program is recorded as a failure and the callers' searches then
// fail as well.
std::string pdftotext(const std::filesystem::path& file, int page) {
  EXPECT_TRUE(require_program("pdftotext"));
  const std::string p = std::to_string(page);
  return run_command("pdftotext -enc UTF-8 -f " + p + " -l " + p + " '" + file.string() + "' -").output;
}

// A page with one of every drawn kind, and a second one whose font and box
// it inherits from the page tree.
Document annotated_document() {
  // The order of the add calls below is part of the contract: the tests expect six annotations,
  // with the free text at index 2 and the note at index 5.
  Document doc = Document::create();
  doc.add_page(612, 792);
  doc.add_page(612, 792);
  const ObjectId root = doc.pages_dict().first;
  // Courier is chosen apart from the Helvetica that the last test also looks for, so pdffonts can
  // show that both fonts are present.
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Courier")}}));
  // The font goes on the page tree root and not on the second page, so F1 is found there only
  // through inheritance.
  doc.get_object_mut(root)->dict_if()->set(
      "Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  const std::string text = "BT /F1 24 Tf 72 700 Td (Inherited font) Tj ET";
  const ObjectId content = doc.add_object(PdfObject::stream({}, Bytes(text.begin(), text.end())));
  doc.get_object_mut(doc.page_id(1))->dict_if()->set("Contents", PdfObject::reference(content));

  add_highlight(doc, 0, {100, 700, 300, 720}, Rgb{1, 0.8, 0});
  Annotation ink(AnnotationType::Ink, {100, 500, 300, 600});
  // One stroke as x, y pairs: up from (110, 510) to the apex (200, 590) and down to (290, 510).
  // The render test samples the apex, so moving it means moving that sample.
  ink.ink_list = std::vector<std::vector<double>>{{110, 510, 200, 590, 290, 510}};
  ink.color = Rgb{0, 0, 1};
  ink.border_width = 4;
  add_annotation(doc, 0, ink);
  add_free_text(doc, 0, {100, 300, 300, 360}, kFreeText, 14);
  // The drawing is in the stamp's own 150 by 50 space. The 3 wide line around 2 2 146 46 reaches
  // from 0.5 to 149.5 across and 0.5 to 49.5 up, so it just stays inside the box.
  const std::string stamp =
      "q 0.8 0 0 RG 3 w 2 2 146 46 re S BT /Helv 20 Tf 0.8 0 0 rg 30 18 Td (DRAFT) Tj ET Q";
  add_custom_stamp(doc, 0, {350, 100, 500, 150}, "Draft", as_bytes(stamp));
  add_link(doc, 0, {400, 700, 500, 720}, "https://example.org");
  add_annotation(doc, 0, Annotation(AnnotationType::Text, {50, 50, 70, 70}).with_contents(kNote));
  return doc;
}

TEST(AnnotationOracle, QpdfListsWhatWeWroteNonAsciiIntact) {
  quira::testing::TempDir dir;
  const Document doc = annotated_document();
  const auto file = save_pdf(doc, dir, "annotated.pdf");
  expect_qpdf_clean(file);

  const auto result = run_command("qpdf --json '" + file.string() + "'");
  ASSERT_EQ(result.exit_code, 0) << result.output;
  // In qpdf's JSON the "qpdf" array holds a header first and the map of objects second, keyed
  // "obj:N G R".
  const json objects = json::parse(result.output).at("qpdf").at(1);
  const auto page_key = "obj:" + std::to_string(doc.page_id(0).id) + " 0 R";
  const json& annots = objects.at(page_key).at("value").at("/Annots");
  const auto listed = get_annotations(doc, 0);
  // Both counts are asserted before the loop, which uses one index for both lists and relies on
  // them having the same order.
  ASSERT_EQ(annots.size(), 6u);
  ASSERT_EQ(listed.size(), 6u);
  for (std::size_t i = 0; i < annots.size(); ++i) {
    // An entry of /Annots is read as a reference string such as "12 0 R", so this lookup needs the
    // annotations to be indirect objects.
    const json& value = objects.at("obj:" + annots[i].get<std::string>()).at("value");
    EXPECT_EQ(value.at("/Subtype").get<std::string>(), "/" + std::string(to_string(listed[i].annot_type)));
    const json& rect = value.at("/Rect");
    EXPECT_DOUBLE_EQ(rect[0].get<double>(), listed[i].rect.x1);
    EXPECT_DOUBLE_EQ(rect[3].get<double>(), listed[i].rect.y2);
    if (listed[i].contents) {
      // qpdf marks a decoded text string with "u:" and gives it as UTF-8, which allows a direct
      // comparison with our own reading.
      EXPECT_EQ(value.at("/Contents").get<std::string>(), "u:" + *listed[i].contents);
    }
  }
  // The loop skips an annotation whose contents we read as absent, so these two lines make sure
  // that the texts really were there to compare.
  EXPECT_EQ(listed[2].contents, kFreeText);
  EXPECT_EQ(listed[5].contents, kNote);
}

TEST(AnnotationOracle, PdftoppmAndOurRendererAgree) {
  ASSERT_TRUE(require_program("pdftoppm"));
  quira::testing::TempDir dir;
  const auto file = save_pdf(annotated_document(), dir, "render.pdf");
  const Bytes bytes = [&] {
    const std::string s = quira::testing::read_file(file);
    return Bytes(s.begin(), s.end());
  }();
  // Our renderer works from the saved bytes, so both programs draw the same file and not one of
  // them the document in memory.
  const Document reread = Document::from_bytes(bytes);
  RenderOptions options;
  // At 50 dpi the 612 by 792 page is exactly 425 by 550 pixels, with no rounding of the page size.
  options.dpi = 50;
  const auto ours = quira::testing::rgb_of(renderer::render_page(reread, 0, options));
  const auto theirs = quira::testing::pdftoppm_page(file, 50);
  quira::testing::expect_pixels_close(ours, theirs, "annotations");

  // The shapes are there, not only alike: the highlight's orange-yellow, the
  // ink's blue and the free-text box's pale yellow.
  auto at = [&](double x, double y) {
    // PDF counts y from the bottom and the image counts rows from the top. The point (200, 710)
    // becomes column 138 and row 56, from 82 * 50 / 72 = 56.9 cut down.
    const auto px = static_cast<std::uint32_t>(x * 50 / 72),
               py = static_cast<std::uint32_t>((792 - y) * 50 / 72);
    const std::size_t i = (static_cast<std::size_t>(py) * ours.width + px) * 3;
    return std::array<int, 3>{ours.rgb[i], ours.rgb[i + 1], ours.rgb[i + 2]};
  };
  EXPECT_NEAR(at(200, 710)[2], 255 * 0.65, 12);  // highlight: 0.35 of no blue, multiplied
  // Red is 1 in the highlight colour, so multiplying leaves the white page's red untouched.
  EXPECT_GT(at(200, 710)[0], 240);
  // White would give 510 here and pure blue 0, so 200 leaves room for blended edges.
  EXPECT_LT(at(200, 590)[0] + at(200, 590)[1], 200);  // ink apex
  EXPECT_GT(at(280, 305)[2], 150);                    // pale yellow, not white: blue below red
  EXPECT_LT(at(280, 305)[2], at(280, 305)[0] - 10);
}

TEST(AnnotationOracle, WatermarkAndFreeTextForTheStrictReaders) {
  ASSERT_TRUE(require_program("pdffonts"));
  quira::testing::TempDir dir;
  Document doc = annotated_document();
  watermark::TextWatermark mark;
  mark.text =
      "Entw\xC3\xBC"
      "rfe \xE2\x82\xAC";  // Entwürfe €
  mark.rotation = 0;
  mark.font_size = 30;
  watermark::add_text_watermark(doc, mark, watermark::AllPages{});
  const auto file = save_pdf(doc, dir, "watermarked.pdf");
  expect_qpdf_clean(file);
  // The watermark goes on first, so the strict reader sees annotations, watermark and inherited
  // resources together.
  expect_ghostscript_clean(file);

  const std::string first = pdftotext(file, 1);
  EXPECT_NE(first.find(mark.text), std::string::npos) << first;
  EXPECT_NE(first.find(kFreeText), std::string::npos) << first;
  const std::string second = pdftotext(file, 2);
  EXPECT_NE(second.find(mark.text), std::string::npos) << second;
  // A page with its own /Resources no longer inherits the tree's. If adding the watermark created
  // such an entry without carrying F1 over, this text would lose its font.
  EXPECT_NE(second.find("Inherited font"), std::string::npos) << second;

  const auto fonts = run_command("pdffonts '" + file.string() + "'");
  EXPECT_EQ(fonts.exit_code, 0) << fonts.output;
  EXPECT_NE(fonts.output.find("Courier"), std::string::npos) << fonts.output;
  EXPECT_NE(fonts.output.find("Helvetica"), std::string::npos) << fonts.output;

  // pdftoppm sees the watermark on the inherited page where it was put:
  // centred, so dark grey at the middle of the line.
  const auto page2 = quira::testing::pdftoppm_page(file, 36, 2);
  RenderOptions options;
  options.dpi = 36;
  // Page index 1 here is the page that pdftoppm was given as number 2.
  const auto ours = quira::testing::rgb_of(renderer::render_page(doc, 1, options));
  quira::testing::expect_pixels_close(ours, page2, "watermark");
}

}  // namespace
}  // namespace quira::annotations

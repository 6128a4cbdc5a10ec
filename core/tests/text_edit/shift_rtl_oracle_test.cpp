// Shifting content below a height, seen by our renderer and by pdftoppm,
// and a right-to-left replacement: MuPDF traces its glyphs in visual
// order, and poppler reads those glyphs back in logical order.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "content/page_content.h"
#include "fonts/truetype.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"
#include "text_edit/font_aware.h"
#include "text_edit/shift.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;
using quira::testing::RgbImage;

// A 400 x 200 page: text, rectangles, lines and an 8 x 8 image placed by
// cm, above and below y = 100.
Document shift_page(std::string_view content) {
  Document doc = Document::create();
  const ObjectId page =
      testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}}, content);
  Bytes pixels;
  for (int k = 0; k < 64; ++k) pixels.insert(pixels.end(), {std::uint8_t(k * 4), std::uint8_t(255 - k * 4), 90});
  const ObjectId image = doc.add_object(O::stream({{"Type", O::name("XObject")}, {"Subtype", O::name("Image")},
                                                   {"Width", O::integer(8)}, {"Height", O::integer(8)},
                                                   {"ColorSpace", O::name("DeviceRGB")},
                                                   {"BitsPerComponent", O::integer(8)}},
                                                  std::move(pixels)));
  doc.get_object_mut(page)->dict_if()->get_mut("Resources")->dict_if()->set(
      "XObject", O::dict({{"Im0", O::reference(image)}}));
  return doc;
}

constexpr std::string_view kShiftContent =
    "0 0 1 rg 20 150 100 30 re f 1 0 0 rg 20 40 100 30 re f\n"
    "0 g 2 w 140 120 m 230 190 l S 140 30 m 180 80 l 230 30 l S\n"
    "q 40 0 0 30 250 140 cm /Im0 Do Q q 40 0 0 30 250 30 cm /Im0 Do Q\n"
    "BT /F1 16 Tf 14 TL 300 170 Td (Above) Tj 0 -110 Td (Below) Tj T* (Lower) Tj ET\n";

// Rows 0 to 99 are above y = 100; a row r below it moves to r + 20.
void expect_shifted(const RgbImage& original, const RgbImage& shifted, const std::string& who) {
  ASSERT_EQ(original.width, 400u) << who;
  ASSERT_EQ(shifted.height, original.height) << who;
  const std::size_t row = original.width * 3;
  auto rows = [&](const RgbImage& image, std::size_t from, std::size_t count) {
    return Bytes(image.rgb.begin() + from * row, image.rgb.begin() + (from + count) * row);
  };
  EXPECT_EQ(rows(shifted, 0, 100), rows(original, 0, 100)) << who << ": above the threshold";
  EXPECT_EQ(rows(shifted, 120, 80), rows(original, 100, 80)) << who << ": moved down by 20";
  EXPECT_NE(rows(shifted, 120, 80), rows(original, 120, 80)) << who << ": something did move";
}

TEST(ShiftOracle, BelowMovesByDyAboveStaysPixelEqual) {
  quira::testing::require_program("pdftoppm");
  const std::string shifted_content = shift_content_y_below(kShiftContent, 100, 20);
  const Document original = shift_page(kShiftContent), shifted = shift_page(shifted_content);
  const RenderOptions options{72, {1, 1, 1, 1}, true};
  expect_shifted(quira::testing::rgb_of(renderer::render_page(original, 0, options)),
                 quira::testing::rgb_of(renderer::render_page(shifted, 0, options)), "ours");
  quira::testing::TempDir dir;
  original.save(dir.file("original.pdf"));
  shifted.save(dir.file("shifted.pdf"));
  expect_shifted(quira::testing::pdftoppm_page(dir.file("original.pdf"), 72),
                 quira::testing::pdftoppm_page(dir.file("shifted.pdf"), 72), "pdftoppm");
}

TEST(RtlOracle, ActualTextLogicalGlyphsVisual) {
  for (const char* program : {"pdftotext", "mutool"}) quira::testing::require_program(program);
  const Bytes program = testing::liberation_sans();
  const fonts::TrueTypeFont face = fonts::TrueTypeFont::parse(program);
  // Identity-H codes are glyph ids; the ToUnicode names H, i and four Hebrew letters.
  const std::vector<char32_t> chars = {U'H', U'i', 0x05E9, 0x05DC, 0x05D5, 0x05DD};
  std::vector<std::pair<std::uint32_t, std::string>> entries;
  for (char32_t c : chars) entries.emplace_back(face.glyph_id(c), fmt::format("{:04X}", static_cast<std::uint32_t>(c)));
  Document doc = Document::create();
  const PdfObject font = testing::type0_font(doc, "Identity-H", program, testing::to_unicode_cmap(entries, 2));
  const std::string shown =
      fmt::format("BT /H 24 Tf 50 100 Td <{:04X}{:04X}> Tj ET", face.glyph_id(U'H'), face.glyph_id(U'i'));
  const ObjectId page = testing::add_page_with(doc, {{"H", font}}, shown);
  const FontTable fonts = testing::table_of(doc, {{"H", font}});

  const std::string shalom = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const auto replaced =
      replace_text_font_aware(shown, {"Hi", shalom, 24, 50, 100, "H", {0, 0, 0}, ""}, fonts);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->find("/ActualText <FEFF05E905DC05D505DD>"), std::string::npos) << *replaced;
  const auto stream = doc.get_object(page)->get("Contents")->reference_if();
  auto show = [&](const std::string& bytes) {
    content::patch_stream_data(doc, *stream, Bytes(bytes.begin(), bytes.end()));
  };

  // poppler lays an ActualText out left to right and then reverses the
  // right-to-left line, so it reads the wrapped text backwards; the glyphs
  // alone, in the order painted, it reads in logical order.
  quira::testing::TempDir dir;
  std::string unwrapped = *replaced;
  const std::size_t bdc = unwrapped.find("/Span");
  unwrapped.erase(bdc, unwrapped.find("BDC\n") + 4 - bdc);
  unwrapped.erase(unwrapped.find("\nEMC"), 4);
  show(unwrapped);
  EXPECT_EQ(testing::pdftotext(doc, dir), "\u202B" + shalom + "\u202C") << unwrapped;
  show(*replaced);
  testing::pdftotext(doc, dir);
  const std::string trace = quira::testing::run_command("mutool trace '" + dir.file("text.pdf").string() + "'").output;
  std::string painted;  // the characters of the glyphs, in painting order
  for (std::size_t at = trace.find("<g unicode=\""); at != std::string::npos; at = trace.find("<g unicode=\"", at + 1)) {
    const std::size_t from = at + 12;
    painted += trace.substr(from, trace.find('"', from) - from);
  }
  // Left to right: final mem, vav, lamed, shin.
  const std::string visual = "\xD7\x9D\xD7\x95\xD7\x9C\xD7\xA9";
  EXPECT_EQ(painted, visual) << trace;
}

}  // namespace
}  // namespace quira::text_edit

// Text entries drawn on a canvas: quarter-pixel bitmap reuse, ligature
// codes, clip-only text, Tz on the shapes, rotated and huge glyphs,
// dingbats, vertical placement, and two pages rendered at once from two
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "content/draw_command.h"
#include "pdf/document.h"
#include "render/canvas.h"
#include "render/page_render.h"
#include "render/render_fixtures.h"
#include "render/text_draw.h"

namespace quira::renderer {
namespace {

// Pushes one advance, code and glyph id per byte of the string, not per character. The three-byte
// U+2714 therefore gets three entries, and a test showing such text sets the arrays itself. The
// matrix only moves the origin to (x, y) in page space, so the scale comes from font_size alone.
// Each advance is 0.7 of the size, 14 at the default 20.
DrawCommand::Text text_entry(const std::string& utf8, double x, double y, double size = 20) {
  DrawCommand::Text t;
  t.text = utf8;
  t.font = "F1";
  t.base_font = "Helvetica";
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    t.advances.push_back(size * 0.7);
    t.codes.push_back(static_cast<unsigned char>(utf8[i]));
    t.glyph_ids.push_back(kNoGlyph);
  }
  t.font_size = size;
  t.color = {0, 0, 0, 1};
  t.stroke_color = {0, 0, 0, 1};
  t.text_matrix = Matrix{1, 0, 0, 1, x, y};
  return t;
}

// Bounding box and number of dark pixels. x1 and y1 are inclusive, hence the + 1 in the extents.
// The starting values are an inverted box that the first pixel replaces; while count is 0 the
// extents return 0 instead of using it.
struct Ink {
  std::size_t count = 0;
  std::int64_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  std::int64_t width() const { return count ? x1 - x0 + 1 : 0; }
  std::int64_t height() const { return count ? y1 - y0 + 1 : 0; }
};

Ink ink_of(const Rasterizer& canvas) {
  Ink ink;
  const auto px = canvas.pixels();
  for (std::uint32_t y = 0; y < canvas.height(); ++y)
    for (std::uint32_t x = 0; x < canvas.width(); ++x) {
      const std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * canvas.width() + x) * 4;
      // Only red is tested, which is enough for black on white. Antialiased edge pixels less than
      // about half covered stay out, so extents can differ by a pixel from the exact outline.
      if (p[0] > 128) continue;
      ++ink.count;
      ink.x0 = std::min<std::int64_t>(ink.x0, x), ink.x1 = std::max<std::int64_t>(ink.x1, x);
      ink.y0 = std::min<std::int64_t>(ink.y0, y), ink.y1 = std::max<std::int64_t>(ink.y1, y);
    }
  return ink;
}

std::uint8_t red_at(const Rasterizer& canvas, std::uint32_t x, std::uint32_t y) {
  return canvas.pixels()[(static_cast<std::size_t>(y) * canvas.width() + x) * 4];
}

// The cache size counts distinct bitmaps. In quarter pixels, 10.1 is 40.4 and rounds to 40, the
// same phase as 10.0, while 10.25 is 41 and needs a bitmap of its own. The y stays at 50 so that
// only the horizontal phase varies.
TEST(TextDraw, QuarterPixelPositionsShareBitmaps) {
  Rasterizer canvas(200, 100, {1, 1, 1, 1});
  GlyphCache cache;
  // x 10.0 and 11.0 share the phase, 10.1 rounds to it, 10.25 is the next.
  for (double x : {10.0, 11.0, 10.1}) draw_text(canvas, text_entry("H", x, 50), nullptr, &cache);
  EXPECT_EQ(cache.size(), 1u);
  draw_text(canvas, text_entry("H", 10.25, 50), nullptr, &cache);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_GT(ink_of(canvas).count, 0u);
}

TEST(TextDraw, SpacesAndControlsDrawNothingButAdvance) {
  Rasterizer canvas(200, 60, {1, 1, 1, 1});
  GlyphCache cache;
  draw_text(canvas, text_entry(" \t\xC2\xA0H", 10, 20), nullptr, &cache);
  // Only the H may leave a bitmap. C2 A0 is a single no-break space in UTF-8, so the five bytes
  // are four characters.
  EXPECT_EQ(cache.size(), 1u);
  // H is the fourth glyph: three advances of 14 from x 10.
  EXPECT_GE(ink_of(canvas).x0, 10 + 3 * 14);
}

TEST(TextDraw, LaterCharactersOfALigatureCodeDrawNothing) {
  // One code shown as "fi" (its ToUnicode text): the code's glyph is all
  // the page shows; no stand-in "i" is laid over it.
  Rasterizer ligature(200, 60, {1, 1, 1, 1}), single(200, 60, {1, 1, 1, 1});
  GlyphCache cache;
  DrawCommand::Text fi = text_entry("fi", 10, 20);
  // kNoGlyph in the codes marks the "i" as belonging to the code before it. The advances keep both
  // entries.
  fi.codes = {'f', kNoGlyph};
  draw_text(ligature, fi, nullptr, &cache);
  EXPECT_EQ(cache.size(), 1u);
  draw_text(single, text_entry("f", 10, 20), nullptr);
  // Two blank canvases would also compare equal, so the reference must show ink first.
  ASSERT_GT(ink_of(single).count, 0u);
  EXPECT_TRUE(std::equal(ligature.pixels().begin(), ligature.pixels().end(), single.pixels().begin()));
}

TEST(TextDraw, ClipOnlyTextPaintsNothingAndClipsToTheGlyphs) {
  Rasterizer canvas(120, 60, {1, 1, 1, 1});
  DrawCommand::Text t = text_entry("H", 10, 10, 40);
  // Mode 7 adds the glyphs to the clip without painting them. The shapes gather until
  // end_text_clip puts them in force, so that call has to come between the text and the fill that
  // makes the clip visible.
  t.render_mode = 7;
  draw_text(canvas, t, nullptr);
  EXPECT_EQ(ink_of(canvas).count, 0u);
  ASSERT_TRUE(canvas.has_text_clip());
  canvas.end_text_clip();
  canvas.fill_rect_pdf({0, 0, 0, 1}, 0, 0, 120, 60);
  const Ink ink = ink_of(canvas);
  EXPECT_GT(ink.count, 100u);
  // The fill covers 120 x 60 = 7200 pixels; staying below 1600 shows that the clip cut it down.
  EXPECT_LT(ink.count, 40u * 40u);
  EXPECT_GE(ink.x0, 10);
  EXPECT_LE(ink.x1, 10 + 30);
}

TEST(TextDraw, StrokedTextDrawsARingAroundTheGlyph) {
  Rasterizer filled(120, 60, {1, 1, 1, 1}), ringed(120, 60, {1, 1, 1, 1});
  DrawCommand::Text t = text_entry("O", 10, 10, 40);
  draw_text(filled, t, nullptr);
  t.render_mode = 1;
  t.style.line_width = 2;
  draw_text(ringed, t, nullptr);
  const Ink a = ink_of(filled), b = ink_of(ringed);
  EXPECT_GT(b.count, 0u);
  EXPECT_GE(b.width(), a.width());  // the ring lies outside the shape
  // The centre is taken from the filled O, whose box does not depend on the stroke being tested.
  const std::uint32_t cx = static_cast<std::uint32_t>((a.x0 + a.x1) / 2), cy = static_cast<std::uint32_t>((a.y0 + a.y1) / 2);
  EXPECT_EQ(red_at(ringed, cx, cy), 255);  // the counter of the O stays empty
}

TEST(TextDraw, HorizontalScalingWidensTheShapes) {
  Rasterizer normal(300, 60, {1, 1, 1, 1}), wide(300, 60, {1, 1, 1, 1});
  DrawCommand::Text t = text_entry("H", 10, 10, 40);
  draw_text(normal, t, nullptr);
  // A percentage: 200 doubles widths and leaves heights alone. The tolerance of 3 allows for edge
  // pixels falling on either side of the ink threshold, an error that doubling a.width() also
  // doubles.
  t.horizontal_scaling = 200;
  draw_text(wide, t, nullptr);
  const Ink a = ink_of(normal), b = ink_of(wide);
  EXPECT_NEAR(static_cast<double>(b.width()), 2.0 * a.width(), 3);
  EXPECT_EQ(a.height(), b.height());
}

TEST(TextDraw, RotatedTextIsDrawnThroughTheTransformedBlit) {
  Rasterizer canvas(100, 200, {1, 1, 1, 1});
  DrawCommand::Text t = text_entry("HHH", 50, 20, 20);
  // Replaces the whole matrix, so the origin (50, 20) is given again. Text x maps to page y: the
  // three letters start 14 apart going up, which makes the ink far taller than wide.
  t.text_matrix = Matrix{0, 1, -1, 0, 50, 20};  // 90 degrees: the line runs up
  draw_text(canvas, t, nullptr);
  const Ink ink = ink_of(canvas);
  EXPECT_GT(ink.count, 50u);
  EXPECT_GT(ink.height(), 2 * ink.width());
}

TEST(TextDraw, GlyphsPastTheBitmapCapAreFilledAsPaths) {
  Rasterizer canvas(1500, 1300, {1, 1, 1, 1});
  GlyphCache cache;
  DrawCommand::Text t = text_entry("H", 0, 100, 1500);
  draw_text(canvas, t, nullptr, &cache);
  // The ink alone is over 100,000 pixels, so a stored bitmap would far exceed this limit. The
  // bound is not zero, which leaves room for small bookkeeping.
  EXPECT_EQ(cache.bytes() < 1000, true);  // no bitmap of the glyph was kept
  const Ink ink = ink_of(canvas);
  EXPECT_GT(ink.count, 100000u);
  EXPECT_GT(ink.height(), 900);
}

TEST(TextDraw, ZapfDingbatsCheckMarksShow) {
  Rasterizer canvas(60, 60, {1, 1, 1, 1});
  DrawCommand::Text t = text_entry("\xE2\x9C\x94", 10, 10, 30);  // U+2714, ZapfDingbats code 0x34
  // Cut to one entry, because text_entry made three for the three UTF-8 bytes of this one
  // character.
  t.codes = {0x34};
  t.advances = {23};
  t.base_font = "ZapfDingbats";
  draw_text(canvas, t, nullptr);
  EXPECT_GT(ink_of(canvas).count, 50u);
}

TEST(TextDraw, VerticalTextHangsBelowThePen) {
  Rasterizer canvas(100, 200, {1, 1, 1, 1});
  DrawCommand::Text t = text_entry("HH", 50, 180, 20);
  t.vertical = true;
  // Negative advances move the pen down the page.
  t.advances = {-20, -20};
  draw_text(canvas, t, nullptr);
  const Ink ink = ink_of(canvas);
  ASSERT_GT(ink.count, 0u);
  // Without a font record the origin is 500/1000 of the size left of the
  // pen and 880/1000 below it (the pen is at device row 20); the next glyph
  // one advance further down.
  EXPECT_LT(ink.x0, 45);
  // The origin lies 0.88 x 20 = 17.6 below the pen, near row 37.6, and the letter rises from there
  // without reaching row 20. The second letter sits 20 rows lower, so a height above 30 needs
  // both; one capital at size 20 is much shorter.
  EXPECT_GT(ink.y0, 20);
  EXPECT_GT(ink.height(), 30);
}

// Counterpart of ink_of for a finished page render, measuring columns only. Without ink x1 stays
// at -1, below x0, and the result is 0.
std::int64_t ink_width(const RenderResult& r) {
  std::int64_t x0 = r.width, x1 = -1;
  for (std::uint32_t y = 0; y < r.height; ++y)
    for (std::uint32_t x = 0; x < r.width; ++x)
      if (r.pixels[(static_cast<std::size_t>(y) * r.width + x) * 4] < 128)
        x0 = std::min<std::int64_t>(x0, x), x1 = std::max<std::int64_t>(x1, x);
  return x1 < x0 ? 0 : x1 - x0 + 1;
}

TEST(TextDraw, TzInTheContentWidensTheGlyphsOfThePage) {
  const std::string font =
      "/MediaBox [0 0 200 80] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  RenderOptions options;
  options.dpi = 72;
  const Document plain = Document::from_bytes(as_bytes(testing::one_page_file(font, "BT /F1 40 Tf 10 20 Td (I) Tj ET")));
  const Document wide =
      Document::from_bytes(as_bytes(testing::one_page_file(font, "BT 300 Tz /F1 40 Tf 10 20 Td (I) Tj ET")));
  const std::int64_t a = ink_width(render_page(plain, 0, options)), b = ink_width(render_page(wide, 0, options));
  EXPECT_GT(a, 2);
  EXPECT_NEAR(static_cast<double>(b), 3.0 * a, 2.5);
}

// The words go into a PDF string literal unescaped, so they must not contain backslashes or
// unbalanced parentheses. Each ' operator moves down by the leading of 13 before showing: the
// first line sits at 747, the fiftieth at 110 and the Times line at 97, all on the page.
std::string text_page(const std::string& words) {
  std::string content = "BT /F1 11 Tf 1 0 0 1 36 760 Tm 13 TL\n";
  for (int line = 0; line < 50; ++line) content += "(" + words + " " + std::to_string(line) + ") '\n";
  content += "/F2 14 Tf (Times and more) ' ET\n";
  return testing::one_page_file(
      "/MediaBox [0 0 612 792] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
      " /F2 << /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >> >> >>",
      content);
}

TEST(TextDraw, TwoPagesRenderAtOnceFromTwoThreads) {
  const Document a = Document::from_bytes(as_bytes(text_page("Lorem ipsum dolor sit amet, consectetur")));
  const Document b = Document::from_bytes(as_bytes(text_page("Pack my box with five dozen liquor jugs")));
  RenderOptions options;
  options.dpi = 100;
  // Rendered one after the other, these are the reference for the threaded rounds. The pages hold
  // different words, so glyphs mixed up between threads would change the pixels.
  const RenderResult alone_a = render_page(a, 0, options), alone_b = render_page(b, 0, options);
  for (int round = 0; round < 3; ++round) {
    RenderResult ra, rb;
    std::thread ta([&] { ra = render_page(a, 0, options); });
    std::thread tb([&] { rb = render_page(b, 0, options); });
    // Both threads write their results through references, so both must be joined before the
    // comparison reads ra and rb.
    ta.join();
    tb.join();
    EXPECT_EQ(ra.pixels, alone_a.pixels);
    EXPECT_EQ(rb.pixels, alone_b.pixels);
  }
}

}  // namespace
}  // namespace quira::renderer

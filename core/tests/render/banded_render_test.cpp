// Banded drawing: a page drawn in bands on several threads gives the bytes
// of the single-threaded render (groups, knockout and blend modes, soft
// masks, tiling patterns, shadings, text and text clips, images, dashed
// strokes, miter tips and square caps across band edges, annotations,
// upright and turned text whose rows the bands learn), at
// sizes whose rows split unevenly; the canvas's drawn spans hold every pixel drawing touched; and
// a band refuses the hostile fills the whole page refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/document.h"
#include "content/path.h"
#include "render/canvas.h"
#include "render/executor.h"
#include "render/page_render.h"
#include "render/png.h"
#include "render/raster.h"
#include "render_fixtures.h"

namespace quira {
namespace {

struct BandFixture {
  const char* name;
  std::string page_entries;  // resources and the like, on the page dictionary
  std::string content;
  std::vector<std::string> more;  // objects 5 on
};

const std::string kBox = "/MediaBox [0 0 151 97]";

std::vector<BandFixture> band_fixtures() {
  const std::string group_form = testing::stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 151 97] /Resources << /ExtGState << /M 7 0 R >> >> "
      "/Group << /S /Transparency /I false /K true >>",
      "0.9 0.1 0.1 rg 10 10 80 60 re f /M gs 0.1 0.2 0.9 rg 40 30 90 55 re f");
  const std::string mask_form = testing::stream_body(
      "/Type /XObject /Subtype /Form /BBox [0 0 151 97] /Resources << /Shading << /A 8 0 R >> >> "
      "/Group << /S /Transparency /CS /DeviceRGB >>",
      "/A sh");
  const std::string axial =
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 151 97] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >> >>";
  const std::string radial =
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [75 48 5 75 48 45] /Extend [false true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0.5 0] /C1 [0 0.3 1] /N 1.5 >> >>";
  const std::string cell = testing::stream_body(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 9 7] /XStep 9 /YStep 7 /Resources << >>",
      "0.2 0.6 0.3 rg 4.5 3.5 m 8 3.5 l 4.5 7 l h f 0 0 0 RG 0.3 w 0 0 m 9 7 l S");
  return {
      {"transparency groups, knockout and blend modes",
       kBox + " /Resources << /XObject << /G 5 0 R >> /ExtGState << /H 6 0 R /M 7 0 R >> >>",
       "0.8 0.8 0.2 rg 0 0 151 60 re f /H gs /G Do /M gs 0.3 0.9 0.6 rg 60 5 70 85 re f",
       {group_form, "<< /Type /ExtGState /ca 0.6 /BM /Screen >>",
        "<< /Type /ExtGState /BM /Multiply /ca 0.7 >>"}},
      {"soft mask over a shading, then a radial shading",
       kBox + " /Resources << /ExtGState << /S 5 0 R >> /Shading << /R 7 0 R >> >>",
       "q /S gs 0.1 0.1 0.6 rg 5 5 141 87 re f Q q 20 10 100 80 re W n /R sh Q",
       {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G 6 0 R /BC [0.2 0.2 0.2] >> >>",
        mask_form, radial, axial}},
      // Miter tips and square-cap corners reach past the path by more
      // than half the line width, into rows of other bands.
      {"sharp miter joins and square caps across band edges",
       kBox,
       "0 0 0.6 RG 8 w 10 M 0 j 20 20 m 75 60 l 80 20 l S "
       "0.5 0 0 RG 12 w 2 J 100 10 m 140 60 l S 1 w 0 J 30 88 m 120 88 l S",
       {}},
      {"tiling pattern fill and a dashed wide stroke",
       kBox + " /Resources << /Pattern << /P 5 0 R >> >>",
       "/Pattern cs /P scn 8 6 130 80 re f 0.7 0 0.4 RG 6 w [9 4] 2 d 1 J 1 j "
       "3 90 m 148 4 l 75 95 l 20 3 l S",
       {cell}},
      {"text in several sizes, a text clip and an image",
       kBox + " /Resources << /Font << /F 5 0 R >> >> /Annots [6 0 R]",
       "BT /F 9 Tf 4 84 Td (Banded pages draw alike) Tj /F 23 Tf 0 -30 Td 0.2 0.3 0.7 rg (Hamburgefonts) Tj "
       "ET "
       "q BT 7 Tr /F 40 Tf 10 8 Td (CLIP) Tj ET 0 0 151 97 re 0.9 0.5 0.1 rg f Q "
       "q 40 0 0 30 100 2 cm BI /W 4 /H 3 /BPC 8 /CS /RGB /F /AHx ID\n"
       "ff0000 00ff00 0000ff ffff00 102030 808080 c000c0 00c0c0 112233 445566 778899 aabbcc >\nEI Q",
       {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Square /Rect [90 40 140 90] /C [0 0.5 0] /BS << /W 3 >> >>"}},
      // Bands learn the rows of text entries from the first band drawing
      // them and skip them elsewhere: upright, turned and stroked lines,
      // lines astride band edges, a string spanning the whole page's height.
      {"upright, turned and stroked text, one line down the whole page",
       kBox + " /Resources << /Font << /F 5 0 R >> >>",
       "BT /F 11 Tf 3 86 Td (Top line of text) Tj 0 -40 Td (Middle line) Tj 0 -40 Td (Bottom line) Tj ET "
       "BT 0.7 0.1 0.1 rg /F 14 Tf 0.8 0.6 -0.6 0.8 95 5 Tm (Turned) Tj ET "
       "BT 0.1 0.4 0.1 rg /F 9 Tf 0 1 -1 0 140 2 Tm (Down the page, edge to edge) Tj ET "
       "BT 2 Tr 0.9 0.8 0.1 rg 0.2 0.2 0.8 RG 2.5 w /F 17 Tf 12 30 Td (Ringed) Tj ET",
       {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}},
  };
}

Document open_fixture(const BandFixture& f) {
  const std::string pdf = testing::one_page_file(f.page_entries, f.content, f.more);
  return Document::from_bytes(as_bytes(pdf));
}

TEST(BandedRender, EveryBandCountGivesTheSinglyDrawnBytes) {
  struct Setting {
    double dpi;
    bool supersample;
  } settings[] = {{150, true}, {113, true}, {97, false}};
  for (const BandFixture& f : band_fixtures()) {
    const Document doc = open_fixture(f);
    for (const Setting& st : settings) {
      RenderOptions options{st.dpi, {1, 1, 1, 1}, st.supersample, 1};
      const RenderResult single = renderer::render_page(doc, 0, options);
      const Bytes single_png = single.to_png();
      ASSERT_FALSE(single.pixels.empty());
      for (unsigned bands : {2u, 3u, 7u}) {
        SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(st.dpi) + " dpi, " + std::to_string(bands) +
                     " bands" + (st.supersample ? ", supersampled" : ""));
        options.threads = bands;
        const RenderResult banded = renderer::render_page(doc, 0, options);
        EXPECT_EQ(banded.width, single.width);
        EXPECT_EQ(banded.height, single.height);
        EXPECT_TRUE(banded.pixels == single.pixels);
        EXPECT_TRUE(banded.to_png() == single_png);
      }
      // Short bands, drawn one after another or two at once.
      for (const auto& [threads, rows] : {std::pair{1u, 6u}, std::pair{2u, 11u}, std::pair{1u, 1u}}) {
        SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(st.dpi) + " dpi, bands of " + std::to_string(rows) +
                     " rows on " + std::to_string(threads) + " threads");
        options.threads = threads;
        options.max_band_rows = rows;
        EXPECT_TRUE(renderer::render_page(doc, 0, options).pixels == single.pixels);
      }
      options.max_band_rows = 0;
    }
  }
}

// A page that draws something: the rows of a band differ from the white
// paper, so the comparison above is not one of blank pages.
TEST(BandedRender, FixturesPaintEveryBand) {
  for (const BandFixture& f : band_fixtures()) {
    SCOPED_TRACE(f.name);
    const Document doc = open_fixture(f);
    const RenderResult r = renderer::render_page(doc, 0, RenderOptions{150, {1, 1, 1, 1}, true, 1});
    for (unsigned band = 0; band < 3; ++band) {
      const std::size_t first = std::size_t{r.height} * band / 3, end = std::size_t{r.height} * (band + 1) / 3;
      bool inked = false;
      for (std::size_t i = first * r.width * 4; i < end * r.width * 4 && !inked; ++i) inked = r.pixels[i] < 200;
      EXPECT_TRUE(inked) << "band " << band;
    }
  }
}

// A letter page at 150 dpi draws in bands of a reused buffer; bands no
// drawing touches are paper at output size. Each page gives the bytes of
// one supersampled canvas, blank ones the paper colour everywhere, and ink
// of one band never shows in a later band that reuses its buffer.
TEST(BandedRender, UntouchedBandsAreThePaperOfOneCanvas) {
  const std::string letter = "/MediaBox [0 0 612 792]";
  struct Case {
    const char* name;
    std::string content;
    Rgba paper;
    // Pixel of the result that must show the paper, as a fraction of the
    // width and height (none: every pixel).
    std::optional<std::pair<double, double>> paper_at;
  };
  const Case cases[] = {
      {"blank white page", "", {1, 1, 1, 1}, std::nullopt},
      {"blank coloured page", "", {0.2, 0.4, 0.6, 1}, std::nullopt},
      {"ink in the top band only", "0 0 1 rg 100 700 300 60 re f", {1, 1, 1, 1}, std::pair{0.5, 0.6}},
      {"ink left at the top, right at the bottom", "0 0 0 rg 20 600 200 180 re f 0.5 0 0 rg 400 20 190 150 re f",
       {1, 1, 1, 1}, std::pair{0.15, 0.9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = Document::from_bytes(as_bytes(testing::one_page_file(letter, c.content)));
    RenderOptions options{150, c.paper, true, 1};
    options.max_band_rows = UINT32_MAX;
    const RenderResult one_canvas = renderer::render_page(doc, 0, options);
    ASSERT_EQ(one_canvas.width, 1275u);
    ASSERT_EQ(one_canvas.height, 1650u);
    const std::array<std::uint8_t, 4> paper{raster::unit_to_byte(c.paper.r), raster::unit_to_byte(c.paper.g),
                                            raster::unit_to_byte(c.paper.b), 255};
    auto shows_paper = [&](const RenderResult& r, std::size_t pixel) {
      return std::equal(paper.begin(), paper.end(), r.pixels.begin() + static_cast<std::ptrdiff_t>(pixel * 4));
    };
    if (c.paper_at) {
      const auto x = static_cast<std::size_t>(c.paper_at->first * one_canvas.width);
      const auto y = static_cast<std::size_t>(c.paper_at->second * one_canvas.height);
      EXPECT_TRUE(shows_paper(one_canvas, y * one_canvas.width + x));
    } else {
      std::size_t other = 0;
      for (std::size_t i = 0; i < std::size_t{one_canvas.width} * one_canvas.height; ++i) other += !shows_paper(one_canvas, i);
      EXPECT_EQ(other, 0u);
    }
    for (std::uint32_t rows : {0u, 6u, 500u}) {
      SCOPED_TRACE("bands of " + std::to_string(rows) + " rows (0: the default)");
      options.max_band_rows = rows;
      EXPECT_TRUE(renderer::render_page(doc, 0, options).pixels == one_canvas.pixels);
    }
  }
}

// The PNG of a page is made from its rows as the bands finish, paper rows
// as their colour alone: it is the file the whole result encodes to, for
// the banded fixtures and for pages whose rows are paper, flat ink, cropped
// or turned, over opaque, coloured and transparent paper, however the page
// is cut into bands.
TEST(BandedRender, PngFromBandsIsThePngOfTheWholePage) {
  struct Page {
    std::string name;
    std::string entries;
    std::string content;
    std::vector<std::string> more;
  };
  std::vector<Page> pages;
  for (const BandFixture& f : band_fixtures()) pages.push_back({f.name, f.page_entries, f.content, f.more});
  const std::string letter = "/MediaBox [0 0 612 792]";
  pages.push_back({"blank letter page", letter, "", {}});
  pages.push_back({"rows of flat ink: a band across and a page-wide rule",
                   letter,
                   "0.3 0.6 0.2 rg 0 500 612 120 re f 0 0 0 RG 2 w 0 300 m 612 300 l S "
                   "0 0 1 rg 200 100 50 50 re f",
                   {}});
  pages.push_back({"crop box inside the media box", kBox + " /CropBox [12.3 7 140 90.6]",
                   band_fixtures()[4].content, band_fixtures()[4].more});
  pages.push_back(
      {"crop box one pixel wide", kBox + " /CropBox [20 0 20.4 97]", "0 0 1 rg 0 0 151 97 re f", {}});
  pages.push_back({"turned a quarter", kBox + " /Rotate 90", band_fixtures()[2].content, {}});
  pages.push_back({"turned a half", kBox + " /Rotate 180", band_fixtures()[2].content, {}});
  struct Setting {
    double dpi;
    bool supersample;
    Rgba paper;
    unsigned threads;
    std::uint32_t band_rows;
  } settings[] = {{150, true, {1, 1, 1, 1}, 1, 0},        {150, true, {1, 1, 1, 1}, 3, 0},
                  {113, true, {0.2, 0.4, 0.6, 1}, 2, 11}, {150, true, {0, 0, 0, 0}, 1, 6},
                  {97, false, {1, 1, 1, 1}, 3, 0},        {97, false, {1, 0.5, 0, 0.5}, 1, 7}};
  for (const Page& p : pages) {
    const Document doc = Document::from_bytes(as_bytes(testing::one_page_file(p.entries, p.content, p.more)));
    const renderer::PageContent content = renderer::interpret_page(doc, 0);
    for (const Setting& st : settings) {
      SCOPED_TRACE(p.name + " at " + std::to_string(st.dpi) + " dpi on " + std::to_string(st.threads) +
                   " threads, bands of " + std::to_string(st.band_rows) + " rows");
      RenderOptions options{st.dpi, st.paper, st.supersample, st.threads};
      options.max_band_rows = st.band_rows;
      const Bytes whole = renderer::draw_page(doc, 0, options, content).to_png();
      EXPECT_TRUE(renderer::draw_page_png(doc, 0, options, content) == whole);
      EXPECT_TRUE(renderer::render_page_to_png(doc, 0, options) == whole);
    }
  }
}

// Averaging trusts the drawn spans: a painted pixel outside them would be
// lost as paper.
TEST(BandedRender, DrawnSpansHoldEveryPaintedPixel) {
  for (const BandFixture& f : band_fixtures()) {
    const Document doc = open_fixture(f);
    const renderer::PageContent content = renderer::interpret_page(doc, 0);
    for (const RowBand band : {RowBand{0, 300}, RowBand{120, 97}}) {
      SCOPED_TRACE(std::string(f.name) + " rows from " + std::to_string(band.first));
      Rasterizer canvas(302, 194, band, Rgba{0, 0, 0, 0});
      canvas.scale = 2;
      const RenderContext context{doc};
      renderer::execute_commands(canvas, content.commands, context);
      canvas.close_all_groups();
      const auto pixels = canvas.pixels();
      const auto spans = canvas.page_drawn_rows();
      ASSERT_EQ(spans.size(), canvas.end_row() - canvas.first_row());
      std::size_t painted = 0, outside = 0;
      for (std::size_t r = 0; r < spans.size(); ++r)
        for (std::int32_t x = 0; x < 302; ++x) {
          const std::uint8_t* p = pixels.data() + (r * 302 + static_cast<std::size_t>(x)) * 4;
          if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;
          ++painted;
          if (x < spans[r].x0 || x >= spans[r].x1) ++outside;
        }
      EXPECT_GT(painted, 0u);
      EXPECT_EQ(outside, 0u);
    }
  }
}

// A comb of `teeth` edges, each from the canvas's bottom row to its top:
// every edge is sampled on every row of the whole canvas.
Path comb(std::size_t teeth, double width, double height) {
  Path p;
  p.move_to(0, 0);
  for (std::size_t i = 1; i <= teeth; ++i) p.line_to(width * static_cast<double>(i) / teeth, (i % 2) ? height : 0);
  return p;
}

// The fill work limit belongs to the page: a band or a clip holding a few of
// its rows refuses the fills the whole page refuses, and still draws those
// it allows. Filled and clipped paths alike.
TEST(BandedRender, FillLimitCountsTheWholePage) {
  constexpr std::uint32_t kWidth = 8, kHeight = 200'000;
  // Each edge spans every row at four samples a row.
  const std::size_t at_limit = static_cast<std::size_t>(raster::kMaxFillCrossings / (std::uint64_t{kHeight} * 4));
  struct Case {
    const char* name;
    bool clip;
  } cases[] = {{"filled comb", false}, {"comb as a clip", true}};
  const Rgba ink{0, 0, 0, 1};
  for (const Case& c : cases) {
    for (const auto& [teeth, drawn] : {std::pair{at_limit * 11 / 10, false}, std::pair{at_limit * 9 / 10, true}}) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(teeth) + " edges");
      const Path shape = comb(teeth, kWidth, kHeight);
      auto paint = [&](Rasterizer& canvas) {
        if (c.clip) {
          canvas.clip_path(shape, FillRule::NonZero, Matrix::identity());
          canvas.fill_rect_pdf(ink, 0, 0, kWidth, kHeight);
        } else {
          canvas.fill_path(shape, ink, FillRule::NonZero, Matrix::identity());
        }
      };
      // The whole canvas only where the fill is refused: drawing it would
      // sample all its rows.
      if (!drawn) {
        Rasterizer whole(kWidth, kHeight, Rgba{0, 0, 0, 0});
        paint(whole);
        EXPECT_TRUE(whole.page_drawn_rows()[kHeight / 2].x0 >= whole.page_drawn_rows()[kHeight / 2].x1);
      }
      for (const RowBand band : {RowBand{kHeight / 2, 3}, RowBand{kHeight - 16, 16}}) {
        Rasterizer canvas(kWidth, kHeight, band, Rgba{0, 0, 0, 0});
        paint(canvas);
        std::size_t inked = 0;
        for (const DrawnSpan& row : canvas.page_drawn_rows()) inked += row.x0 < row.x1;
        EXPECT_EQ(inked, drawn ? band.count : 0u) << "rows from " << band.first;
      }
    }
  }
}

}  // namespace
}  // namespace quira

// Pages with scanned and placed images rendered through the page render
// driver, against pdftoppm's rendering of the same file: JPEG, CCITT G4 and
// JBIG2 scans, Flate RGB, Indexed, image masks in the fill colour, soft
// masks over a coloured background and a turned image. Bilevel images,
// where pdftoppm and ghostscript each depart from an area average, are also
// measured against ghostscript and against ghostscript's rendering at the
// image's own resolution reduced by exact area averaging.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "image_fixtures.h"
#include "pdf/filters/filters.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"

namespace quira::renderer {
namespace {

using image_test::array;
using image_test::bytes_of;
using image_test::image_stream;
using image_test::integer;
using image_test::jbig2_mmr_page;
using image_test::with_failing_refinement;
using image_test::make_fax;
using image_test::make_jpeg;
using image_test::name;
using image_test::test_pattern_bits;
using image_test::test_pattern_rgb;

PdfObject image(std::uint32_t w, std::uint32_t h, int bpc, PdfObject colour_space,
                std::vector<std::pair<std::string, PdfObject>> extra, Bytes data) {
  std::vector<std::pair<std::string, PdfObject>> e = {{"Type", name("XObject")}, {"Subtype", name("Image")},
                                                      {"Width", integer(w)},     {"Height", integer(h)},
                                                      {"BitsPerComponent", integer(bpc)}};
  if (!colour_space.is_null()) e.emplace_back("ColorSpace", std::move(colour_space));
  for (auto& x : extra) e.push_back(std::move(x));
  return image_stream(std::move(e), std::move(data));
}

// A US Letter page drawing Im0, Im1, ... with the given content.
Bytes page_file(const std::vector<PdfObject>& images, const std::string& content) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(612, 792);
  Dictionary xobjects;
  for (std::size_t i = 0; i < images.size(); ++i) {
    PdfObject im = images[i];
    // A soft mask given as a stream becomes an object of its own.
    Dictionary& d = im.as_stream().dict;
    if (const PdfObject* smask = d.get("SMask"); smask && smask->is_stream())
      d.set("SMask", PdfObject::reference(doc.add_object(*smask)));
    xobjects.set("Im" + std::to_string(i), PdfObject::reference(doc.add_object(std::move(im))));
  }
  ObjectId contents = doc.add_object(PdfObject::stream(Dictionary{}, bytes_of(content)));
  PdfObject* p = doc.get_object_mut(page);
  p->as_dict().set("Resources", PdfObject::dict(Dictionary{{"XObject", PdfObject::dict(xobjects)}}));
  p->as_dict().set("Contents", PdfObject::reference(contents));
  return doc.to_bytes();
}

// A text page as a fax sees it (1 = black): lines of word-sized blocks
// with strokes inside, margins, and a rule under the heading.
Bytes text_page_bits(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t stride = (w + 7) / 8;
  Bytes bits(std::uint64_t{stride} * h, 0);
  auto set = [&](std::uint32_t x, std::uint32_t y) { bits[std::uint64_t{y} * stride + x / 8] |= 0x80 >> (x % 8); };
  for (std::uint32_t y = 150; y + 150 < h; ++y) {
    const std::uint32_t line = y / 40, in_line = y % 40;
    if (line == 4 && in_line < 3) {
      for (std::uint32_t x = 150; x + 150 < w; ++x) set(x, y);
      continue;
    }
    if (in_line >= 24) continue;
    std::uint32_t x = 150;
    for (std::uint32_t word = 0; x + 150 < w; ++word) {
      const std::uint32_t len = 30 + (word * 37 + line * 11) % 90;
      for (std::uint32_t i = 0; i < len && x + 150 < w; ++i, ++x)
        if (i % 9 < 3 || in_line < 3 || in_line > 20) set(x, y);
      x += 18;
    }
  }
  return bits;
}

// The page `src` (any size) averaged down or up to width x height pixels:
// each pixel the mean of the source area under it, in double precision.
testing::RgbImage area_resize(const testing::RgbImage& src, std::uint32_t width, std::uint32_t height) {
  auto spans = [](std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<std::pair<std::uint32_t, double>>> out(to);
    const double step = static_cast<double>(from) / to;
    for (std::uint32_t t = 0; t < to; ++t) {
      const double a = t * step, b = (t + 1) * step;
      for (auto i = static_cast<std::uint32_t>(a); i < from && i < b; ++i)
        if (const double w = std::min<double>(b, i + 1) - std::max<double>(a, i); w > 0) out[t].emplace_back(i, w / step);
    }
    return out;
  };
  const auto xs = spans(src.width, width), ys = spans(src.height, height);
  testing::RgbImage out{width, height, Bytes(std::size_t{width} * height * 3)};
  std::vector<double> row(std::size_t{src.width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0);
    for (const auto& [j, wy] : ys[y])
      for (std::size_t i = 0; i < row.size(); ++i) row[i] += wy * src.rgb[std::size_t{j} * src.width * 3 + i];
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (const auto& [i, wx] : xs[x]) v += wx * row[std::size_t{i} * 3 + c];
        out.rgb[(std::size_t{y} * width + x) * 3 + c] = static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
  }
  return out;
}

struct PageCase {
  std::string what;
  std::vector<PdfObject> images;
  std::string content;
  // Against pdftoppm; nullopt where pdftoppm departs from the PDF rules.
  std::optional<testing::PixelTolerance> at_72 = testing::PixelTolerance{}, at_150 = testing::PixelTolerance{};
  // Against ghostscript, where it is checked.
  std::optional<testing::PixelTolerance> gs_72{}, gs_150{};
  // The dpi at which the images' samples land one to a pixel: ghostscript's
  // rendering there (one sample per pixel, exactly), area-averaged to 72
  // and 150 dpi, is the exact area average of the samples; 0 for none.
  // pdftoppm cannot serve: its rows of the Group 4 page drift apart.
  double native_dpi = 0;
};

TEST(ImagePageOracle, ImagePagesMatchPdftoppm) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  std::vector<PageCase> cases;

  {  // a letter page scanned at 100 dpi, over the whole page. At 72 dpi its
     // fine detail falls below a pixel: pdftoppm's box steps of one or two
     // whole samples leave a mean of 4.8 against our exact area average
     // (ghostscript, sampling the page grid, 1.4)
    const std::uint32_t w = 850, h = 1100;
    cases.push_back({"jpeg-scan",
                     {image(w, h, 8, name("DeviceRGB"), {{"Filter", name("DCTDecode")}},
                            make_jpeg(dir, w, h, test_pattern_rgb(w, h), 3, "-quality 90"))},
                     "q 612 0 0 792 0 0 cm /Im0 Do Q", testing::PixelTolerance{6, 0.005}});
  }
  {  // a bilevel text page scanned at 200 dpi (Group 4), strokes of three
     // samples. Neither oracle averages areas here: pdftoppm sums boxes of
     // two or three whole samples, placed up to a pixel right of and below
     // the matrix (mean 43 and 5.7% off at 72 dpi, 32 and 3.7% at 150);
     // ghostscript takes one sample per pixel, black or white (19 and 7.3%,
     // 7 and 0.08%); the two differ by 50 and 35 from each other. Against
     // the exact average of ghostscript's own 200 dpi rendering we are
     // within 0.1 (nearest sampling on the supersampled canvas was 9.4
     // and 3.8% off at 72 dpi)
    const std::uint32_t w = 1700, h = 2200;
    const Bytes g4 = make_fax(dir, w, h, text_page_bits(w, h), "g4");
    cases.push_back({"ccitt-g4",
                     {image(w, h, 1, name("DeviceGray"),
                            {{"Filter", name("CCITTFaxDecode")},
                             {"DecodeParms", PdfObject::dict(Dictionary{{"K", integer(-1)}, {"Columns", integer(w)}})}},
                            g4)},
                     "q 612 0 0 792 0 0 cm /Im0 Do Q", testing::PixelTolerance{46, 0.07},
                     testing::PixelTolerance{35, 0.045}, testing::PixelTolerance{21, 0.08},
                     testing::PixelTolerance{8, 0.005}, 200});
  }
  {  // JBIG2 (one MMR region), enlarged on the page. pdftoppm misreads the
     // MMR data of the full fax page above (its rows drift apart, where
     // jbig2dec and our Group 4 decoder agree), so the page is smaller.
     // Enlarged without /Interpolate, pdftoppm smooths across samples
     // (mean 5.2 and 11, 7% off at 150 dpi), which the PDF rules leave to
     // /Interpolate; ghostscript keeps each sample a square, as we do, so
     // it is the oracle here. It paints each edge pixel wholly one side's
     // where we paint the part covered: mean 4.0 at 72 dpi, where a sample
     // is 1.8 pixels and edges are many, and 2.1 at 150
    const std::uint32_t w = 300, h = 120;
    const Bytes g4 = make_fax(dir, w, h, test_pattern_bits(w, h), "g4");
    cases.push_back({"jbig2",
                     {image(w, h, 1, name("DeviceGray"), {{"Filter", name("JBIG2Decode")}}, jbig2_mmr_page(w, h, w, h, g4))},
                     "q 540 0 0 216 36 400 cm /Im0 Do Q", std::nullopt, std::nullopt, testing::PixelTolerance{5, 0.005},
                     testing::PixelTolerance{}});
    // The same page followed by a refinement segment jbig2dec fails on:
    // the region decoded before it is drawn, as ghostscript draws it.
    cases.push_back({"jbig2-failing-refinement",
                     {image(w, h, 1, name("DeviceGray"), {{"Filter", name("JBIG2Decode")}},
                            with_failing_refinement(jbig2_mmr_page(w, h, w, h, g4)))},
                     "q 540 0 0 216 36 400 cm /Im0 Do Q", std::nullopt, std::nullopt, testing::PixelTolerance{5, 0.005},
                     testing::PixelTolerance{}});
  }
  {  // placed pictures: Flate RGB reduced, Indexed enlarged, on a page
    const Bytes rgb = test_pattern_rgb(600, 400);
    Bytes indices(40 * 30);
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i / 40 / 5 + i % 40 / 5) % 4);
    const PdfObject palette = array({name("Indexed"), name("DeviceRGB"), integer(3),
                                     PdfObject::string(std::string("\xE0\x20\x20\x20\xA0\x40\x30\x30\xC0\xF0\xF0\x90", 12))});
    cases.push_back({"flate-rgb-and-indexed",
                     {image(600, 400, 8, name("DeviceRGB"), {{"Filter", name("FlateDecode")}}, filters::encode_flate(rgb)),
                      image(40, 30, 8, palette, {}, indices)},
                     "q 300 0 0 200 50 500 cm /Im0 Do Q q 400 0 0 300 100 100 cm /Im1 Do Q"});
  }
  {  // an image mask painted in the fill colour, twice, over a grey band;
     // its runs go down to one sample, 0.6 pixel at 72 dpi and 1.25 at 150.
     // At 120 dpi its samples fall one to a pixel. Against pdftoppm (box
     // steps as above) mean 17 and 4.8% off at 72 dpi, 8.1 and 2.8% at 150;
     // against ghostscript (one sample per pixel) 11 and 13%, 5.8 and 3.2%;
     // against the exact area average 0.1
    const std::uint32_t w = 800, h = 300;
    cases.push_back({"image-mask",
                     {image(w, h, 1, PdfObject::null(), {{"ImageMask", PdfObject::boolean(true)}}, test_pattern_bits(w, h))},
                     "0.8 g 0 300 612 200 re f 0.8 0.1 0.1 rg q 480 0 0 180 66 312 cm /Im0 Do Q "
                     "0 0 0.6 rg q 480 0 0 180 66 84 cm /Im0 Do Q",
                     testing::PixelTolerance{20, 0.06}, testing::PixelTolerance{11, 0.03},
                     testing::PixelTolerance{13, 0.15}, testing::PixelTolerance{7, 0.035}, 120});
  }
  {  // an RGB picture faded by a soft mask over a coloured rectangle, and
     // the same picture turned by 30 degrees
    const std::uint32_t w = 300, h = 200;
    Bytes fade(std::uint64_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) fade[y * w + x] = static_cast<std::uint8_t>(x * 255 / (w - 1));
    const PdfObject smask = image(w, h, 8, name("DeviceGray"), {}, fade);
    cases.push_back({"smask-and-turned",
                     {image(w, h, 8, name("DeviceRGB"), {{"SMask", smask}}, test_pattern_rgb(w, h))},
                     "0.2 0.5 0.9 rg 40 420 532 300 re f q 450 0 0 300 81 420 cm /Im0 Do Q "
                     "q 0.866 0.5 -0.5 0.866 250 60 cm 300 0 0 200 0 0 cm /Im0 Do Q"});
  }

  ASSERT_TRUE(testing::require_program("gs"));
  for (const PageCase& c : cases) {
    const Bytes file = page_file(c.images, c.content);
    const auto pdf = dir.file(c.what + ".pdf");
    testing::write_file(pdf, std::string(file.begin(), file.end()));
    const Document doc = Document::from_bytes(file);
    std::optional<testing::RgbImage> native;
    if (c.native_dpi > 0) native = testing::ghostscript_page(pdf, c.native_dpi);
    for (double dpi : {72.0, 150.0}) {
      const testing::RgbImage ours = testing::rgb_of(render_page(doc, 0, RenderOptions{dpi}));
      const std::string label = c.what + "-" + std::to_string(static_cast<int>(dpi));
      if (const auto& limit = dpi < 100 ? c.at_72 : c.at_150)
        testing::expect_pixels_close(ours, testing::pdftoppm_page(pdf, dpi), label, *limit);
      if (const auto& limit = dpi < 100 ? c.gs_72 : c.gs_150)
        testing::expect_pixels_close(ours, testing::ghostscript_page(pdf, dpi), label + "-gs", *limit);
      if (native) testing::expect_pixels_close(ours, area_resize(*native, ours.width, ours.height), label + "-area");
    }
  }
}

}  // namespace
}  // namespace quira::renderer

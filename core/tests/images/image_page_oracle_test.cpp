// Pages with scanned and placed images rendered through the page render
// driver, against pdftoppm's rendering of the same file: JPEG, CCITT G4 and
// JBIG2 scans, Flate RGB, Indexed, image masks in the fill colour, soft
// masks over a coloured background and a turned image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_fixtures.h"
#include "pdf/filters/filters.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"

namespace quira::renderer {
namespace {

using namespace quira::image_test;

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

struct PageCase {
  std::string what;
  std::vector<PdfObject> images;
  std::string content;
  testing::PixelTolerance at_72{}, at_150{};
};

TEST(ImagePageOracle, ImagePagesMatchPdftoppm) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  std::vector<PageCase> cases;

  {  // a letter page scanned at 100 dpi, over the whole page; at 72 dpi
     // its fine detail falls below a pixel, where nearest sampling on the
     // supersampled canvas and pdftoppm's area average part most
    const std::uint32_t w = 850, h = 1100;
    cases.push_back({"jpeg-scan",
                     {image(w, h, 8, name("DeviceRGB"), {{"Filter", name("DCTDecode")}},
                            make_jpeg(dir, w, h, test_pattern_rgb(w, h), 3, "-quality 90"))},
                     "q 612 0 0 792 0 0 cm /Im0 Do Q", {6, 0.005}, {3, 0.005}});
  }
  {  // a bilevel text page scanned at 200 dpi (Group 4). pdftoppm's integer
     // box steps place downscaled samples up to a pixel right of and below
     // where the matrix puts them, and its strokes come out heavier; on
     // strokes a pixel or two wide that makes the plain mean large while a
     // missing, inverted or misplaced page is off far more widely
    const std::uint32_t w = 1700, h = 2200;
    const Bytes g4 = make_fax(dir, w, h, text_page_bits(w, h), "g4");
    cases.push_back({"ccitt-g4",
                     {image(w, h, 1, name("DeviceGray"),
                            {{"Filter", name("CCITTFaxDecode")},
                             {"DecodeParms", PdfObject::dict(Dictionary{{"K", integer(-1)}, {"Columns", integer(w)}})}},
                            g4)},
                     "q 612 0 0 792 0 0 cm /Im0 Do Q", {48, 0.08}, {36, 0.035}});
  }
  {  // JBIG2 (one MMR region), enlarged on the page. pdftoppm misreads the
     // MMR data of the full fax page above (its rows drift apart, where
     // jbig2dec and our Group 4 decoder agree), so the page is smaller.
     // Enlarged, pdftoppm smooths the edges of bilevel samples where
     // nearest sampling keeps them sharp: every edge pixel differs
    const std::uint32_t w = 300, h = 120;
    const Bytes g4 = make_fax(dir, w, h, test_pattern_bits(w, h), "g4");
    cases.push_back({"jbig2",
                     {image(w, h, 1, name("DeviceGray"), {{"Filter", name("JBIG2Decode")}}, jbig2_mmr_page(w, h, w, h, g4))},
                     "q 540 0 0 216 36 400 cm /Im0 Do Q", {10, 0.03}, {14, 0.09}});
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
     // its runs go down to one sample, below a device pixel here (as above)
    const std::uint32_t w = 800, h = 300;
    cases.push_back({"image-mask",
                     {image(w, h, 1, PdfObject::null(), {{"ImageMask", PdfObject::boolean(true)}}, test_pattern_bits(w, h))},
                     "0.8 g 0 300 612 200 re f 0.8 0.1 0.1 rg q 480 0 0 180 66 310 cm /Im0 Do Q "
                     "0 0 0.6 rg q 480 0 0 180 66 80 cm /Im0 Do Q",
                     {22, 0.03}, {12, 0.02}});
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

  for (const PageCase& c : cases) {
    const Bytes file = page_file(c.images, c.content);
    const auto pdf = dir.file(c.what + ".pdf");
    testing::write_file(pdf, std::string(file.begin(), file.end()));
    const Document doc = Document::from_bytes(file);
    for (double dpi : {72.0, 150.0}) {
      const RenderResult ours = render_page(doc, 0, RenderOptions{dpi});
      testing::expect_pixels_close(testing::rgb_of(ours), testing::pdftoppm_page(pdf, dpi),
                                   c.what + "-" + std::to_string(static_cast<int>(dpi)), dpi < 100 ? c.at_72 : c.at_150);
    }
  }
}

}  // namespace
}  // namespace quira::renderer

// Scanned pages (one image over the whole page) drawn by image drawing on a
// supersampled canvas, as the page render driver draws them, against
// pdftoppm's rendering of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "image_fixtures.h"
#include "render/image_decode.h"
#include "render/image_draw.h"
#include "render/page_render.h"

namespace quira::renderer {
namespace {

using namespace quira::image_test;

struct Comparison {
  double mean = 0;       // mean absolute difference per channel, edges forgiven by one pixel
  double far_share = 0;  // share of channels that differ by more than 64 that way
};

// Draws the page's one image at `dpi` (supersampled 2 x 2, then averaged)
// and compares it with pdftoppm at the same resolution.
Comparison compare_with_pdftoppm(const testing::TempDir& dir, const PdfObject& image, double dpi) {
  Comparison c;
  Document doc = document_with_images({image});
  // The page draws the image over the whole page.
  ObjectId contents = doc.add_object(PdfObject::stream(Dictionary{}, bytes_of("q 612 0 0 792 0 0 cm /Im0 Do Q\n")));
  doc.get_object_mut(doc.page_id(0))->as_dict().set("Contents", PdfObject::reference(contents));
  const Bytes file = doc.to_bytes();
  const auto pdf = dir.file("page.pdf");
  testing::write_file(pdf, std::string(file.begin(), file.end()));
  if (!testing::require_program("pdftoppm")) return c;
  auto r = testing::run_command("pdftoppm -r " + std::to_string(static_cast<int>(dpi)) + " '" + pdf.string() + "' '" +
                                dir.file("ref").string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  auto ref = read_pnm(dir.file("ref-1.ppm"));
  EXPECT_TRUE(ref);
  if (!ref) return c;

  Document reread = Document::from_bytes(file);
  const PdfObject& page = *reread.get_object(reread.page_id(0));
  const PdfObject* im = reread.resolve(*reread.resolve(*page.get("Resources")).get("XObject")).get("Im0");
  auto decoded = image_decode::decode_image_inner(reread, *im, nullptr, 0);
  EXPECT_TRUE(decoded);
  if (!decoded) return c;
  const double scale = dpi / 72 * 2;
  const auto w = static_cast<std::uint32_t>(std::ceil(612 * scale - 1e-9));
  const auto h = static_cast<std::uint32_t>(std::ceil(792 * scale - 1e-9));
  Rasterizer canvas(w, h, Rgba{1, 1, 1, 1});
  canvas.scale = scale;
  draw_image(canvas, DrawCommand::Image{std::make_shared<const DecodedImage>(std::move(*decoded)),
                                        Matrix{612, 0, 0, 792, 0, 0}, Rgba{0, 0, 0, 1}, false});
  Bytes ours = downsample_2x(canvas.take_pixels(), w, h, ref->width, ref->height);
  EXPECT_EQ(ours.size(), std::size_t{ref->width} * ref->height * 4);
  if (ours.size() != std::size_t{ref->width} * ref->height * 4) return c;
  // Edges may fall one device pixel apart (the two renderers place sample
  // edges differently), so each channel is compared with the closest value
  // in the 3 x 3 neighbourhood of the reference.
  double sum = 0;
  std::size_t far = 0;
  const std::int64_t rw = ref->width, rh = ref->height;
  for (std::int64_t y = 0; y < rh; ++y)
    for (std::int64_t x = 0; x < rw; ++x)
      for (int k = 0; k < 3; ++k) {
        const int v = ours[(y * rw + x) * 4 + k];
        int best = 255;
        for (std::int64_t ny = std::max<std::int64_t>(0, y - 1); ny <= std::min(rh - 1, y + 1); ++ny)
          for (std::int64_t nx = std::max<std::int64_t>(0, x - 1); nx <= std::min(rw - 1, x + 1); ++nx)
            best = std::min(best, std::abs(v - int{ref->rgb[(ny * rw + nx) * 3 + k]}));
        sum += best;
        far += best > 64;
      }
  const double channels = 3.0 * ref->width * ref->height;
  c.mean = sum / channels;
  c.far_share = far / channels;
  return c;
}

TEST(ImagePageOracle, ScannedJpegPageMatchesPdftoppm) {
  testing::TempDir dir;
  const std::uint32_t w = 850, h = 1100;  // a letter page scanned at 100 dpi
  Bytes jpeg = make_jpeg(dir, w, h, test_pattern_rgb(w, h), 3, "-quality 90");
  Dictionary d{{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Image")},
               {"Width", PdfObject::integer(w)},      {"Height", PdfObject::integer(h)},
               {"BitsPerComponent", PdfObject::integer(8)}, {"ColorSpace", PdfObject::name("DeviceRGB")},
               {"Filter", PdfObject::name("DCTDecode")}};
  for (double dpi : {72.0, 150.0}) {
    Comparison c = compare_with_pdftoppm(dir, PdfObject::stream(d, jpeg), dpi);
    EXPECT_LT(c.mean, 2.0) << dpi << " dpi";
    EXPECT_LT(c.far_share, 0.001) << dpi << " dpi";
  }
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

TEST(ImagePageOracle, ScannedFaxPageMatchesPdftoppm) {
  testing::TempDir dir;
  const std::uint32_t w = 1700, h = 2200;  // 200 dpi
  Bytes g4 = make_fax(dir, w, h, text_page_bits(w, h), "g4");
  Dictionary d{{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Image")},
               {"Width", PdfObject::integer(w)},      {"Height", PdfObject::integer(h)},
               {"BitsPerComponent", PdfObject::integer(1)}, {"ColorSpace", PdfObject::name("DeviceGray")},
               {"Filter", PdfObject::name("CCITTFaxDecode")},
               {"DecodeParms", PdfObject::dict(Dictionary{{"K", PdfObject::integer(-1)},
                                                          {"Columns", PdfObject::integer(w)}})}};
  // Strokes of 3 samples land near one device pixel at 72 dpi, where
  // nearest sampling and pdftoppm's area averaging differ most.
  const struct {
    double dpi, mean, far;
  } limits[] = {{72, 14, 0.08}, {150, 8, 0.06}};
  for (const auto& l : limits) {
    Comparison c = compare_with_pdftoppm(dir, PdfObject::stream(d, g4), l.dpi);
    EXPECT_LT(c.mean, l.mean) << l.dpi << " dpi";
    EXPECT_LT(c.far_share, l.far) << l.dpi << " dpi";
  }
}

}  // namespace
}  // namespace quira::renderer

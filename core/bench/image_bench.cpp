// Image speed on a scanned US Letter page: a 3000 x 4000 RGB JPEG decoded
// through the image filter chain, then drawn over the page at 150 dpi with
// supersampling (2550 x 3300 pixels) and without (1275 x 1650); and decoded
// when drawn, at the reduction the output size allows (a half at 150 dpi,
// a quarter at 72), decode and draw together.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "images/image_decode.h"
#include "images/image_deferred.h"
#include "pdf/document.h"
#include "render/executor.h"
#include "render/image_draw.h"

namespace quira {
namespace {

// Times the decoding and drawing of one large scanned picture, apart and together. A synthetic
// page is compressed to JPEG once and wrapped as a PDF image, which every benchmark starts from.
// The first only decodes, the second decodes before its loop and only draws, and the third leaves
// decoding to the draw call, so both fall inside the loop.
constexpr std::uint32_t kScanW = 3000, kScanH = 4000;

const Bytes& scan_jpeg() {
  static const Bytes jpeg = [] {
    Bytes rgb(std::uint64_t{kScanW} * kScanH * 3);
    for (std::uint32_t y = 0; y < kScanH; ++y)
      for (std::uint32_t x = 0; x < kScanW; ++x) {
        std::uint8_t* p = rgb.data() + (std::uint64_t{y} * kScanW + x) * 3;
        // Ink falls in cells 9 pixels wide, one in seven, on the first 20 rows of each 31-row
        // band. Each band shifts the pattern one cell left: x 0 to 8 is ink at y 0, x 54 to 62 at
        // y 31.
        const bool ink = (x / 9 + y / 31) % 7 == 0 && y % 31 < 20;
        // The sine lets the red of the paper drift between 225 and 245, repeating about every 628
        // pixels, so the background is not flat.
        p[0] = ink ? 30 : static_cast<std::uint8_t>(235 + 10 * std::sin(x * 0.01));
        p[1] = ink ? 30 : 232;
        p[2] = ink ? 40 : 220;
      }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output itself, so it has to be
    // released with tjFree, after the copy into b. A pitch of 0 means rows are packed without
    // padding.
    tjCompress2(tj, rgb.data(), kScanW, 0, kScanH, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0);
    Bytes b(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return b;
  }();
  return jpeg;
}

PdfObject scan_image() {
  Dictionary d{{"Width", PdfObject::integer(kScanW)},
               {"Height", PdfObject::integer(kScanH)},
               {"BitsPerComponent", PdfObject::integer(8)},
               {"ColorSpace", PdfObject::name("DeviceRGB")},
               {"Filter", PdfObject::name("DCTDecode")}};
  return PdfObject::stream(d, scan_jpeg());
}

void BM_DecodeScanJpeg(benchmark::State& state) {
  Document doc = Document::create();
  PdfObject image = scan_image();
  const auto reduction = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(image_decode::decode_image_inner(doc, image, nullptr, 0, reduction));
}
BENCHMARK(BM_DecodeScanJpeg)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_DrawScanPage(benchmark::State& state) {
  Document doc = Document::create();
  // Decoded once, outside the timed loop, so that only drawing is measured.
  auto decoded = image_decode::decode_image_inner(doc, scan_image(), nullptr, 0);
  SharedImage image = std::make_shared<const DecodedImage>(std::move(*decoded));
  // The argument is the supersampling factor: 1 gives a canvas 1275 pixels wide, 2 gives 2550.
  const double scale = 150.0 / 72 * static_cast<double>(state.range(0));
  DrawCommand::Image entry{image, Matrix{612, 0, 0, 792, 0, 0}, Rgba{0, 0, 0, 1}, false};
  for (auto _ : state) {
    // The canvas is new in every iteration, so allocating it and filling it with white count
    // towards the time.
    Rasterizer canvas(static_cast<std::uint32_t>(std::ceil(612 * scale)),
                      static_cast<std::uint32_t>(std::ceil(792 * scale)), Rgba{1, 1, 1, 1});
    canvas.scale = scale;
    renderer::draw_image(canvas, entry);
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_DrawScanPage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_DeferredScanPage(benchmark::State& state) {
  Document doc = Document::create();
  const PdfObject image = scan_image();
  // The argument is the output dpi, doubled for supersampling: 72 gives scale 2 and a canvas of
  // 1224 x 1584. The 2 that ends the context below repeats this factor.
  const double scale = static_cast<double>(state.range(0)) / 72 * 2;
  const RenderContext context{doc, 0, nullptr, nullptr, nullptr, 2};
  for (auto _ : state) {
    // A fresh record each time: the decode is part of what is measured.
    DrawCommand::Image entry{nullptr, Matrix{612, 0, 0, 792, 0, 0}, Rgba{0, 0, 0, 1}, false,
                             DeferredImage::make(doc, image, nullptr)};
    Rasterizer canvas(static_cast<std::uint32_t>(std::ceil(612 * scale)),
                      static_cast<std::uint32_t>(std::ceil(792 * scale)), Rgba{1, 1, 1, 1});
    canvas.scale = scale;
    renderer::draw_deferred_image(canvas, entry, context);
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_DeferredScanPage)->Arg(72)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quira

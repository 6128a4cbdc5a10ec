// PNG and JPEG files read for embedding: any bytes are read as a PNG and as
// a JPEG; whatever is accepted must embed and place on a page. Refusals
// are PdfErrors, never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content/image_embed.h"
#include "content/image_file.h"
#include "pdf/error.h"

namespace {

// Embedding deflates every sample once: past this the same code only takes
// longer (a valid 32-megapixel PNG takes over the fuzzer's 10 s under the
// sanitizers), so larger images are read but not embedded.
constexpr std::uint64_t kMaxEmbeddedPixels = 4'000'000;

void embed(const quira::images::Image& image) {
  if (std::uint64_t{image.width} * image.height > kMaxEmbeddedPixels) return;
  quira::Document doc = quira::Document::create();
  doc.add_page(100, 100);
  quira::ObjectId id = quira::images::embed_image(doc, image);
  quira::images::place_image_rotated(doc, 0, id, {0, 0, 0, 0}, image.width, image.height, 90);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quira::ByteView input(data, size);
  try {
    quira::images::Image png = quira::images::Image::from_png(input);
    if (png.width == 0 || png.height == 0) std::abort();
    embed(png);
  } catch (const quira::PdfError&) {
  }
  try {
    quira::images::Image jpeg = quira::images::Image::from_jpeg(quira::Bytes(data, data + size));
    if (jpeg.data.size() != size) std::abort();
    embed(jpeg);
  } catch (const quira::PdfError&) {
  }
  return 0;
}

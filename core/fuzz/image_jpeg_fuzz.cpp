// The JPEG adapter (with its retry from the first FF D8) on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/codec_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = quira::image_decode::decode_dct(quira::ByteView(data, size));
  if (r && r->samples.size() != std::uint64_t{r->width} * r->height * r->components) std::abort();
  return 0;
}

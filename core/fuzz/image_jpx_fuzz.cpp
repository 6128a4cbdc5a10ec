// The JPEG 2000 adapter on arbitrary bytes: JP2 files and bare codestreams.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "render/codec_jpx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = quira::image_decode::decode_jpx(quira::ByteView(data, size));
  if (!r) return 0;
  const std::uint64_t pixels = std::uint64_t{r->width} * r->height;
  if (r->samples.size() != pixels * r->components) std::abort();
  if (r->alpha && r->alpha->size() != pixels) std::abort();
  return 0;
}

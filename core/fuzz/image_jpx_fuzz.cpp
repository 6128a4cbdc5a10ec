// The JPEG 2000 adapter on arbitrary bytes: JP2 files and bare codestreams,
// the header read alone, and decoding whole or at the reduction the first
// byte picks (1 to 1/128, bounded by the code stream's levels).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "images/codec_jpx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t reduction = 1u << (data[0] % 8);
  const quira::ByteView bytes(data + 1, size - 1);
  const auto header = quira::image_decode::read_jpx_header(bytes);
  if (header && (header->max_reduction == 0 || (header->max_reduction & (header->max_reduction - 1)) != 0)) std::abort();
  auto r = quira::image_decode::decode_jpx(bytes, reduction);
  if (!r) return 0;
  const std::uint64_t pixels = std::uint64_t{r->width} * r->height;
  if (r->samples.size() != pixels * r->components) std::abort();
  if (r->alpha && r->alpha->size() != pixels) std::abort();
  if (r->reduction > reduction && r->reduction > 1) std::abort();
  return 0;
}

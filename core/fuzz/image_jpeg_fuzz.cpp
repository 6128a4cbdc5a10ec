// The JPEG adapter (with its retry from the first FF D8) on arbitrary bytes,
// whole and at the reduction the first byte picks (1, 2, 4 or 8), and the
// frame read from the headers alone, which a decoding must agree with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "images/codec_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint32_t reduction = 1u << (data[0] % 4);
  const quira::ByteView bytes(data + 1, size - 1);
  const auto frame = quira::image_decode::read_dct_frame(bytes);
  auto r = quira::image_decode::decode_dct(bytes, reduction);
  if (r && r->samples.size() != std::uint64_t{r->width} * r->height * r->components) std::abort();
  if (r && !frame) std::abort();
  return 0;
}

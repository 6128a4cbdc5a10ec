// The CCITT decoder in every coding (K < 0, = 0, > 0), with and without byte
// alignment and with coded sizes that differ from the image's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "images/codec_ccitt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  quira::image_decode::CcittParams p;
  p.k = static_cast<std::int8_t>(data[0]) % 3;
  p.encoded_byte_align = data[1] & 1;
  p.black_is_1 = data[1] & 2;
  if (data[1] & 4) p.columns = 1 + data[2] * 8u;
  if (data[1] & 8) p.rows = 1 + data[3];
  const std::uint32_t width = 1 + data[2] * 4u, height = 1 + data[4] % 128;
  auto rows = quira::image_decode::decode_ccitt(quira::ByteView(data + 5, size - 5), p, width, height);
  if (rows.size() != std::uint64_t{(width + 7) / 8} * height) std::abort();
  return 0;
}

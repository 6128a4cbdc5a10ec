// The JBIG2 adapter on arbitrary segments, with globals and image sizes
// taken from the first bytes: the rows always fit the image exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "images/codec_jbig2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t width = 1 + data[0] % 200, height = 1 + data[1] % 200;
  const std::size_t globals_size = std::min<std::size_t>(data[2] * 4u, size - 4);
  quira::ByteView rest(data + 4, size - 4);
  std::optional<quira::ByteView> globals;
  if (data[3] & 1) globals = rest.first(globals_size);
  auto rows = quira::image_decode::decode_jbig2_data(globals ? rest.subspan(globals_size) : rest, globals, width,
                                                     height);
  if (rows && rows->size() != std::uint64_t{(width + 7) / 8} * height) std::abort();
  return 0;
}

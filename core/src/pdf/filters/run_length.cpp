#include "pdf/filters/filters.h"

#include "pdf/filters/capped_output.h"

namespace quira::filters {

Bytes run_length_decode(ByteView data, std::size_t max_bytes) {
  Bytes out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::uint8_t length = data[pos++];
    if (length == 128) break;
    // A run cut short by the end of the input ends decoding without it.
    std::size_t run = length < 128 ? std::size_t{length} + 1 : 257 - std::size_t{length};
    std::size_t needed = length < 128 ? run : 1;
    if (data.size() - pos < needed) break;
    detail::make_room(out, run, max_bytes);
    if (length < 128) {
      out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
                 data.begin() + static_cast<std::ptrdiff_t>(pos + run));
    } else {
      out.insert(out.end(), run, data[pos]);
    }
    pos += needed;
  }
  return out;
}

}  // namespace quira::filters

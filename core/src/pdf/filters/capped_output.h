// Growth of a decoder's output under the per-call decoded-size cap, shared
// by the Flate, LZW and run-length decoders of this folder.
#pragma once

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira::filters::detail {

inline PdfError cap_exceeded(std::size_t max_bytes) {
  return PdfError::decompression(fmt::format("decoded stream exceeds {} bytes", max_bytes));
}

// Makes room for n more bytes, or throws when they would pass the cap
// (out never holds more than max_bytes). The capacity doubles as usual but
// never past the cap.
inline void make_room(Bytes& out, std::size_t n, std::size_t max_bytes) {
  if (n > max_bytes - out.size()) throw cap_exceeded(max_bytes);
  if (out.size() + n > out.capacity()) {
    out.reserve(std::min(std::max(out.capacity() * 2, out.size() + n), max_bytes));
  }
}

}  // namespace quira::filters::detail

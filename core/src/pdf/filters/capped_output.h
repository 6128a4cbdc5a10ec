// Growth of a decoder's output under the per-call decoded-size cap, shared
// by the Flate, LZW and run-length decoders of this folder.
#pragma once

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira::filters::detail {

inline PdfError cap_exceeded() {
  return PdfError::decompression(fmt::format("decoded stream exceeds {} bytes", kMaxDecodedBytes));
}

// Makes room for n more bytes, or throws when they would pass the cap. The
// capacity doubles as usual but never past the cap.
inline void make_room(Bytes& out, std::size_t n) {
  if (n > kMaxDecodedBytes - out.size()) throw cap_exceeded();
  if (out.size() + n > out.capacity()) {
    out.reserve(std::min(std::max(out.capacity() * 2, out.size() + n), kMaxDecodedBytes));
  }
}

}  // namespace quira::filters::detail

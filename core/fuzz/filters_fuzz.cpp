// Every stream filter on arbitrary bytes: the first byte picks the filter,
// the rest is its input. Decoders may refuse input but never crash, and
// Flate encoding must round-trip.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/error.h"
#include "pdf/filters/filters.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quira::ByteView input(data + 1, size - 1);
  try {
    switch (data[0] % 8) {
      case 0: quira::filters::decode("FlateDecode", input); break;
      case 1: quira::filters::decode("LZWDecode", input); break;
      case 2: quira::filters::lzw_decode_with_early_change(input, 0); break;
      case 3: quira::filters::decode("ASCIIHexDecode", input); break;
      case 4: quira::filters::decode("ASCII85Decode", input); break;
      case 5: quira::filters::decode("RunLengthDecode", input); break;
      case 6: {
        quira::Bytes packed = quira::filters::encode_flate(input);
        quira::Bytes back = quira::filters::decode_flate(packed);
        if (!std::equal(back.begin(), back.end(), input.begin(), input.end())) std::abort();
        break;
      }
      default: {
        // An early change outside 0 and 1, as a file may ask for.
        int early_change = size > 1 ? static_cast<std::int8_t>(data[1]) : 0;
        quira::filters::lzw_decode_with_early_change(input, early_change);
        break;
      }
    }
  } catch (const quira::PdfError&) {
    // Refusing damaged data is the expected outcome.
  }
  return 0;
}

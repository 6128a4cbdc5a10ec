/*
 * Dispatches one filter name to its codec: decode() matches the long name or its abbreviation and
 * copies image and Crypt data through, while encode() accepts only Flate.
 */
#include "pdf/filters/filters.h"

#include <string>

#include "pdf/error.h"

namespace quira::filters {

Bytes decode(std::string_view name, ByteView data, std::size_t max_bytes) {
  if (name == "FlateDecode" || name == "Fl") return decode_flate(data, max_bytes);
  // Early change is fixed at 1 because no decode parameters arrive here; for 0,
  // lzw_decode_with_early_change() has to be called directly.
  if (name == "LZWDecode" || name == "LZW") return lzw_decode_with_early_change(data, 1, max_bytes);
  if (name == "ASCIIHexDecode" || name == "AHx") return ascii_hex_decode(data);
  if (name == "ASCII85Decode" || name == "A85") return ascii85_decode(data);
  if (name == "RunLengthDecode" || name == "RL") return run_length_decode(data, max_bytes);
  // Image codecs are decoded by image decoding; Crypt by the security handler.
  if (name == "DCTDecode" || name == "DCT" || name == "CCITTFaxDecode" || name == "CCF" || name == "JPXDecode" ||
      name == "Crypt") {
    return Bytes(data.begin(), data.end());
  }
  throw PdfError::unsupported_filter(std::string(name));
}

Bytes encode(std::string_view name, ByteView data) {
  if (name == "FlateDecode" || name == "Fl") return encode_flate(data);
  throw PdfError::unsupported_filter(std::string(name));
}

}  // namespace quira::filters

// The optimiser's coarse content scanner on arbitrary bytes. Unbalanced
// strings, arrays and dictionaries must end at the data's end, and the
// scan never yields more tokens than there are bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pages/content_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tokens = quira::compress::tokenize_content_stream(quira::ByteView(data, size));
  if (tokens.size() > size) std::abort();
  return 0;
}

// The object lexer on arbitrary bytes: objects are read one after another
// until the data ends or an error stops it; errors are the expected refusal,
// anything else (a crash, a hang, another exception) is a fault.
#include <cstddef>
#include <cstdint>

#include "pdf/error.h"
#include "pdf/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quira::ByteView input(data, size);
  quira::Parser parser(input);
  try {
    while (parser.pos < input.size()) {
      const std::size_t before = parser.pos;
      parser.parse_object_limited(0);
      parser.skip_whitespace_and_comments();
      if (parser.pos <= before) break;
    }
  } catch (const quira::PdfError&) {
  }
  quira::Parser indirect(input);
  try {
    indirect.skip_whitespace_and_comments();
    indirect.parse_indirect_object();
  } catch (const quira::PdfError&) {
  }
  return 0;
}

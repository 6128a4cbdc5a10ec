// Stamped text from arbitrary bytes: the first byte picks the font and the
// wrap width, the rest is the text. Text the font cannot show is refused
// with a PdfError; accepted text gives balanced content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/text_stamp.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  quira::content::TextBlock block;
  block.font = quira::content::kStandardFonts[data[0] % quira::content::kStandardFonts.size()];
  block.max_width = (data[0] / 14) * 7.0;
  block.font_size = 10;
  block.text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    std::string content = block.to_content_stream_with_font("F1");
    if (!content.starts_with("q\n") || !content.ends_with("ET\nQ\n")) std::abort();
  } catch (const quira::PdfError&) {
  }
  return 0;
}

// The plain-text scan on arbitrary content under a few fonts: a Type0 font
// and a simple font whose ToUnicode map is the input before its first NUL
// byte, and a WinAnsi font with Differences. Nothing may crash, and the text
// must be valid UTF-8 within the page cap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fonts/text_extract.h"
#include "pdf/text_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira::text;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  std::string_view cmap_text = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  std::string_view content = nul == std::string_view::npos ? input : input.substr(nul + 1);

  auto cmap = std::make_shared<const ToUnicodeCMap>(ToUnicodeCMap::parse(quira::as_bytes(cmap_text)));
  auto type0 = std::make_shared<FontInfo>();
  type0->is_type0 = true;
  type0->to_unicode = cmap;
  auto simple = std::make_shared<FontInfo>();
  simple->to_unicode = cmap;
  auto win = std::make_shared<FontInfo>();
  win->base_encoding = &quira::encodings::WIN_ANSI_ENCODING;
  win->differences = {{0x41, "f_f_i"}, {0x42, "uni00410042"}, {0x43, "g7"}, {0x44, "u1F600"}};
  FontMap fonts{{"F0", type0}, {"F1", simple}, {"F2", win}};

  std::string text = extract_text_with_fonts(quira::as_bytes(content), fonts);
  if (text.size() > kMaxPageTextBytes) std::abort();
  if (quira::utf8_lossy(text) != text) std::abort();
  return 0;
}

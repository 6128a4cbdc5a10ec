/*
 * Converts between UTF-8 and Unicode scalars, with next_scalar as the single decoder behind both
 * reading functions, so they treat damage alike.
 */
#include "fonts/unicode_text.h"

#include "pdf/text_string.h"

namespace quira::fonts {

namespace {

// One scalar from text[pos]; advances pos by the sequence length (at least 1).
char32_t next_scalar(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  // Damage skips one byte only, so decoding resumes at the next possible lead byte; a cut-off E2
  // 82 at the end gives two U+FFFD.
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + k]);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  // Smallest value allowed per length, which rejects overlong forms: C0 80 decodes to 0, below
  // 0x80, and becomes one U+FFFD.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  pos += len;
  return cp < kMin[len] || !is_scalar(cp) ? char32_t{0xFFFD} : cp;
}

}  // namespace

std::u32string utf8_to_scalars(std::string_view text) {
  std::u32string out;
  // Each scalar uses up at least one byte, so the byte count is enough.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(next_scalar(text, pos));
  return out;
}

std::optional<char32_t> first_scalar(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t pos = 0;
  return next_scalar(text, pos);
}

std::string scalars_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace quira::fonts

/*
 * Converts between bytes and base64 text by gathering groups of 24 bits: four characters in, three
 * bytes out, and the reverse. Decoding checks the length first, sets the trailing padding aside,
 * reads the remaining characters and then treats a short last group separately; the first fault
 * throws.
 */
#include "session/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace quira::app {
namespace {

// The six bits of one alphabet character, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

[[noreturn]] void refuse_base64(const std::string& fault) { throw std::invalid_argument(fault); }

// Counts at most two, the most a valid text can end with. A third "=" is left among the data,
// where decoding refuses it as misplaced padding.
std::size_t trailing_padding(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return padding;
}

}  // namespace

std::size_t base64_decoded_size(std::string_view text) {
  // "TWE=" gives 3 - 1 = 2. The minimum keeps the unsigned subtraction from wrapping for malformed
  // text such as a lone "=", where 0 - 1 would be huge.
  return text.size() / 4 * 3 - std::min(trailing_padding(text), text.size() / 4 * 3);
}

Bytes base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    refuse_base64(fmt::format("invalid length {}, expected a multiple of 4", text.size()));
  const std::size_t padding = trailing_padding(text);
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  const std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < data_end; ++i) {
    const int v = sextet(text[i]);
    if (v < 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      refuse_base64(text[i] == '=' ? fmt::format("invalid padding at offset {}", i)
                                   : fmt::format("invalid byte {} at offset {}", byte, i));
    }
    // Each character adds six bits at the low end, so after four of them the group's three bytes
    // lie at shifts 16, 8 and 0.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
    }
  }
  if (padding == 0) return out;
  // The last group holds 2 (one byte) or 3 (two bytes) characters whose
  // unused low bits must be zero.
  if (padding == 2) {
    // Two characters carry 12 bits, of which 8 are data. "TQ==" gives 19 * 64 + 16 = 1232, whose
    // low four bits are zero, and 1232 >> 4 is 77, "M".
    if (bits & 0xF) refuse_base64(fmt::format("invalid last symbol at offset {}", data_end - 1));
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  } else {
    // Three characters carry 18 bits, 16 of them data, so two spare bits must be zero and the
    // bytes lie at shifts 10 and 2.
    if (bits & 0x3) refuse_base64(fmt::format("invalid last symbol at offset {}", data_end - 1));
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  }
  return out;
}

std::string base64_encode(ByteView bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The one or two bytes left go to the top of the 24-bit group, with zeros below; these are the
    // spare bits that decoding insists on. One byte gives two characters and "==", two give three
    // and "=".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace quira::app

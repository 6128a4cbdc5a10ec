// The byte classes of the PDF object syntax and the name-escape rule, shared
// by the file reader (Parser, pdf/parser.h) and the content-stream tokeniser.
// The lexing methods themselves belong to Parser and live in lexer.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quira::parser {

namespace detail {
enum : std::uint8_t { kWhite = 1, kDelim = 2, kHexBlank = 4, kDigit = 8, kHex = 16 };
constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned char c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kWhite | kDelim;
  for (unsigned char c : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kHexBlank;
  for (unsigned char c : std::string_view("%()/<>[]{}")) t[c] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= kHex;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kByteClasses = make_byte_classes();
}  // namespace detail

// NUL, TAB, LF, FF, CR, SP.
constexpr bool is_whitespace(std::uint8_t c) { return detail::kByteClasses[c] & detail::kWhite; }
// Whitespace and % ( ) / < > [ ] { }: what ends a name or keyword.
constexpr bool is_delimiter(std::uint8_t c) { return detail::kByteClasses[c] & detail::kDelim; }
// Dropped inside hex strings: TAB, LF, FF, CR, SP (not NUL).
constexpr bool is_hex_blank(std::uint8_t c) { return detail::kByteClasses[c] & detail::kHexBlank; }
constexpr bool is_digit(std::uint8_t c) { return detail::kByteClasses[c] & detail::kDigit; }
constexpr bool is_hex_digit(std::uint8_t c) { return detail::kByteClasses[c] & detail::kHex; }
constexpr int hex_value(std::uint8_t c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The text of a name token (the bytes after the slash): "#hh" stands for the
// byte hh, any other byte for itself; the result is read as UTF-8 with each
// invalid sequence replaced by U+FFFD.
std::string decode_name_escapes(std::string_view token);

// One escape of a literal string: `pos` is just past the backslash (and
// below the data's end); the decoded byte, if any, goes to `out` and `pos`
// moves past the escape. A backslash before a line end continues the line.
void decode_string_escape(const std::uint8_t* d, std::size_t n, std::size_t& pos, std::string& out);

}  // namespace quira::parser

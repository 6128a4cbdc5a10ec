// The byte-level pieces the operator scans and the string rewriters share:
// white space and delimiters, and the extent and bytes of one literal or
// hex string token. A literal runs to the ")" that closes it (nesting, a
// backslash taking the byte after it) or to the end of the stream; a hex
// string to the next ">" or the end. Bodies decode with the editor's codecs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quira::text_edit {

// 09, 0A, 0C, 0D and 20.
constexpr bool is_scan_white(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
// White space or one of % ( ) / < > [ ] { }.
constexpr bool is_scan_delimiter(unsigned char c) {
  return is_scan_white(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}
constexpr bool is_scan_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_scan_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a number starts at pos: a digit, or "+", "-" or "." before a
// digit or ".".
bool starts_number(std::string_view s, std::size_t pos);
// The end of a number's text: the first byte from pos + 1 that is neither
// a digit nor in `also`.
std::size_t number_end(std::string_view s, std::size_t pos, std::string_view also);
// A decimal number written whole, an optional sign first, no exponent.
std::optional<double> parse_number(std::string_view text);

// The first offset from pos that is not white space.
std::size_t skip_white(std::string_view s, std::size_t pos);
// The end of the operator starting at the letter at pos: a run of letters
// and "*".
std::size_t operator_end(std::string_view s, std::size_t pos);
// Whether the two bytes at pos are `op`.
bool operator_at(std::string_view s, std::size_t pos, std::string_view op);

// One string token starting at its "(" or "<": where it ends (after the
// ")" or ">", or at the end of the stream) and its decoded bytes.
struct StringToken {
  std::size_t end = 0;
  std::string bytes;
  bool hex = false;
};
// The byte at pos must be "(", or a "<" that is not followed by "<".
StringToken read_string_token(std::string_view s, std::size_t pos);
// Whether a "<" at pos opens a dictionary rather than a hex string.
bool opens_dictionary(std::string_view s, std::size_t pos);

// The string token of bytes in the given form: "(" literal body ")" or "<"
// upper-case hex ">".
std::string string_token(std::string_view bytes, bool hex);

// Bytes read one character per byte, as UTF-8 (byte n as U+00nn).
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace quira::text_edit

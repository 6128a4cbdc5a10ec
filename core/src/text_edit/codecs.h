// The small codecs through which the text editor reads and writes content
// streams: literal and hex string bodies both ways, UTF-16BE hex operands,
// the editor's number form and white-space collapsing. Pure functions that
// never fail; any bytes are taken, and bytes that are not UTF-8 pass through
// the text-taking functions unchanged. Delimiters are the caller's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quira::text_edit {

// Unicode white space as the editor counts it: U+0009-U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000.
bool is_edit_space(char32_t c);

// Text to a literal-string body: backslash and parentheses escaped, tab,
// line feed and carriage return as \t \n \r, every other byte (non-ASCII
// UTF-8 included) unchanged.
std::string pdf_escape_string(std::string_view text);

// Character codes to a literal-string body of printable ASCII only: the
// escapes above, any other byte outside 20-7E as a three-digit octal escape.
std::string encode_literal_string(std::string_view codes);

// The bytes of a literal-string body (outer parentheses removed): the
// letter escapes, one to three octal digits kept to 8 bits, a backslash
// before any other byte dropped (so no line continuation), and a final
// lone backslash kept.
std::string decode_literal_string(std::string_view body);

// Hex-string digits (white space already removed) to bytes, high nibble
// first; a non-digit counts as 0 and an odd last digit takes a 0 nibble.
std::string decode_hex_string(std::string_view digits);

// Every byte as two upper-case hex digits.
std::string hex_upper(std::string_view bytes);

// "FEFF" and the text's UTF-16BE code units as upper-case hex digits; a
// byte that is not UTF-8 is written as U+FFFD.
std::string encode_utf16be_hex(std::string_view text);

// The editor's number form: an integer when within 0.0001 of one (halves
// away from zero, clamped to 64 bits, never "-0"), else four decimals with
// trailing zeros and point removed. NaN and infinities are written "0".
std::string format_pdf_number(double value);

// The non-empty pieces between runs of white space (is_edit_space), as
// views into the text.
std::vector<std::string_view> split_ws(std::string_view text);
// Those pieces joined with single spaces.
std::string collapse_ws(std::string_view text);
// The text without white space at either end.
std::string_view trim_ws(std::string_view text);
// The text without any U+0020.
std::string remove_spaces(std::string_view text);

}  // namespace quira::text_edit

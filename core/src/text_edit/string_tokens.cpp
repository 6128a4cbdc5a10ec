/*
 * Finds where numbers, operators and strings begin and end in content stream bytes, and turns
 * string operands into raw bytes and back. The functions keep no state: each takes the stream and
 * an offset, and the scans move on by the end offset they get back. A number is read in steps,
 * with starts_number testing the offset, number_end finding the extent and parse_number judging
 * the text.
 */
#include "text_edit/string_tokens.h"

#include <charconv>

#include "pdf/text_string.h"
#include "text_edit/codecs.h"

namespace quira::text_edit {

bool starts_number(std::string_view s, std::size_t pos) {
  const auto c = static_cast<unsigned char>(s[pos]);
  if (is_scan_digit(c)) return true;
  if (c != '+' && c != '-' && c != '.') return false;
  return pos + 1 < s.size() && (is_scan_digit(static_cast<unsigned char>(s[pos + 1])) || s[pos + 1] == '.');
}

// The byte at pos is taken unseen, as starts_number has tested it. For "12-3" the text ends after
// "12" when `also` is ".", but takes in everything when it is "-.", and parse_number then refuses
// it.
std::size_t number_end(std::string_view s, std::size_t pos, std::string_view also) {
  std::size_t k = pos + 1;
  while (k < s.size() && (is_scan_digit(static_cast<unsigned char>(s[k])) || also.find(s[k]) != std::string_view::npos))
    ++k;
  return k;
}

std::optional<double> parse_number(std::string_view text) {
  // std::from_chars does not accept a leading "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text must be used up entirely, so "1.2.3" gives none rather than 1.2.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::size_t skip_white(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_scan_white(static_cast<unsigned char>(s[pos]))) ++pos;
  return pos;
}

std::size_t operator_end(std::string_view s, std::size_t pos) {
  std::size_t end = pos + 1;
  while (end < s.size() && (is_scan_letter(static_cast<unsigned char>(s[end])) || s[end] == '*')) ++end;
  return end;
}

// An offset equal to the size is fine and gives false; beyond it substr throws.
bool operator_at(std::string_view s, std::size_t pos, std::string_view op) { return s.substr(pos, op.size()) == op; }

bool opens_dictionary(std::string_view s, std::size_t pos) { return pos + 1 < s.size() && s[pos + 1] == '<'; }

StringToken read_string_token(std::string_view s, std::size_t pos) {
  StringToken token;
  if (s[pos] == '<') {
    token.hex = true;
    std::size_t close = s.find('>', pos + 1);
    token.end = close == std::string_view::npos ? s.size() : close + 1;
    std::string digits;
    const std::size_t body_end = close == std::string_view::npos ? s.size() : close;
    digits.reserve(body_end - pos - 1);
    for (std::size_t k = pos + 1; k < body_end; ++k)
      if (!is_scan_white(static_cast<unsigned char>(s[k]))) digits += s[k];
    token.bytes = decode_hex_string(digits);
    return token;
  }
  std::size_t depth = 1;
  std::size_t k = pos + 1;
  for (; k < s.size() && depth > 0; ++k) {
    if (s[k] == '\\') {
      ++k;  // the escaped byte, whatever it is
    } else if (s[k] == '(') {
      ++depth;
    } else if (s[k] == ')') {
      --depth;
    }
  }
  // k is past the closing ")" when the string closed, else at (or past) the end.
  const bool closed = depth == 0;
  // A stream ending in a backslash leaves k one past its size, hence the clamp.
  token.end = std::min(k, s.size());
  // For a closed "(ab)" the extent is 4 bytes, and taking off both parentheses leaves 2; an
  // unclosed string loses only the opening one.
  token.bytes = decode_literal_string(s.substr(pos + 1, token.end - pos - 1 - (closed ? 1 : 0)));
  return token;
}

std::string string_token(std::string_view bytes, bool hex) {
  return hex ? "<" + hex_upper(bytes) + ">" : "(" + encode_literal_string(bytes) + ")";
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Without the cast, a platform with signed char would turn bytes from 80 up into negative
  // values.
  for (char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
  return out;
}

}  // namespace quira::text_edit

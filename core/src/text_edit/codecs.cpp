/*
 * Translates between bytes and the notations of PDF strings and numbers, and splits text at white
 * space. The two escapers share escape_letter and differ only in the bytes it has no letter for.
 * The white-space functions read whole UTF-8 characters, so a space of several bytes is found as
 * one and a stray byte never counts as a space. split_ws and trim_ws return views, so the caller's
 * text must outlive their results; the other string functions return their own copy.
 */
#include "text_edit/codecs.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "pdf/text_string.h"

namespace quira::text_edit {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The escape letter of the bytes both escapers write as backslash + letter.
std::optional<char> escape_letter(unsigned char b) {
  // Backspace and form feed have no entry, although decode_literal_string reads \b and \f:
  // encode_literal_string writes them as \010 and \014, pdf_escape_string as they are.
  switch (b) {
    case '\\': return '\\';
    case '(': return '(';
    case ')': return ')';
    case '\t': return 't';
    case '\n': return 'n';
    case '\r': return 'r';
    default: return std::nullopt;
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

bool is_octal(unsigned char c) { return c >= '0' && c <= '7'; }

// Converting a double outside the 64-bit range is undefined behaviour, so the limits are tested
// first. 2^63 is exact as a double while the largest int64 is not, hence the test with >=. Going
// through an integer also turns -0.0 into "0".
std::string integer_text(double rounded) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  std::int64_t n = 0;
  if (rounded >= kLimit) {
    n = std::numeric_limits<std::int64_t>::max();
  } else if (rounded <= -kLimit) {
    n = std::numeric_limits<std::int64_t>::min();
  } else {
    n = static_cast<std::int64_t>(rounded);
  }
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

}  // namespace

bool is_edit_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string pdf_escape_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Going byte by byte cannot split a character, as the bytes of a multi-byte UTF-8 sequence are
  // all 0x80 or above and none of the escaped ones is.
  for (char c : text) {
    if (auto letter = escape_letter(static_cast<unsigned char>(c))) {
      out += '\\';
      out += *letter;
    } else {
      out += c;
    }
  }
  return out;
}

std::string encode_literal_string(std::string_view codes) {
  std::string out;
  out.reserve(codes.size());
  for (char c : codes) {
    const auto b = static_cast<unsigned char>(c);
    if (auto letter = escape_letter(b)) {
      out += '\\';
      out += *letter;
    } else if (b < 0x20 || b > 0x7E) {
      // Always three digits, so that a digit following in the codes is not read as part of the
      // escape. 0xE9 gives 3, 5 and 1, written \351.
      out += '\\';
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    } else {
      out += c;
    }
  }
  return out;
}

std::string decode_literal_string(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    // A backslash in the last place has no byte after it to read, so it is copied like an ordinary
    // one.
    if (c != '\\' || i + 1 == body.size()) {
      out += body[i++];
      continue;
    }
    const auto next = static_cast<unsigned char>(body[i + 1]);
    if (is_octal(next)) {
      unsigned value = 0;
      std::size_t k = i + 1;
      // Stops after three digits or at the first non-octal byte: \0053 is byte 5 and then the
      // character 3. The mask drops the ninth bit, so \400 becomes 0.
      for (; k < body.size() && k < i + 4 && is_octal(static_cast<unsigned char>(body[k])); ++k)
        value = (value * 8 + (static_cast<unsigned char>(body[k]) - '0')) & 0xFF;
      out += static_cast<char>(value);
      i = k;
      continue;
    }
    switch (next) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: out += static_cast<char>(next); break;  // ( ) \ and any other byte
    }
    i += 2;
  }
  return out;
}

std::string decode_hex_string(std::string_view digits) {
  std::string out;
  out.reserve((digits.size() + 1) / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = hex_value(static_cast<unsigned char>(digits[i]));
    // The digits "ABC" give the bytes AB and C0.
    const int low = i + 1 < digits.size() ? hex_value(static_cast<unsigned char>(digits[i + 1])) : 0;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

std::string hex_upper(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

// The byte order mark goes through hex_upper with the text, so "A" becomes FEFF0041.
std::string encode_utf16be_hex(std::string_view text) { return hex_upper("\xFE\xFF" + utf8_to_utf16be(text)); }

std::string format_pdf_number(double value) {
  if (!std::isfinite(value)) return "0";
  const double rounded = std::round(value);
  // 2.99995 is written "3", and a tiny value such as 0.00004 becomes "0" instead of a row of
  // zeros.
  if (std::fabs(value - rounded) < 0.0001) return integer_text(rounded);
  // Not within 0.0001 of an integer, so below 2^53 and short in fixed form.
  char buf[48];
  // to_chars rounds to four decimals and writes no terminator, so the string is built from the end
  // pointer it returns: 12.5 is first "12.5000", then "12.5".
  std::string out(buf, std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4).ptr);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::vector<std::string_view> split_ws(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (c.value && is_edit_space(*c.value)) {
      // start is the byte after the last white space; when it equals i, two spaces are adjacent
      // and there is no piece between them.
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + c.length;
    }
    i += c.length;
  }
  // The last piece has no white space behind it to close it.
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string collapse_ws(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view piece : split_ws(text)) {
    // Pieces are never empty, so an empty out means that this is the first one and needs no space
    // before it.
    if (!out.empty()) out += ' ';
    out.append(piece);
  }
  return out;
}

std::string_view trim_ws(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const Utf8Char c = read_utf8_char(text, start);
    if (!c.value || !is_edit_space(*c.value)) break;
    start += c.length;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Back to the lead byte of the last character.
    std::size_t lead = end - 1;
    while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    const Utf8Char c = read_utf8_char(text, lead);
    // The character must end exactly at end, or the tail is broken UTF-8 and trimming stops there.
    // For U+3000, bytes E3 80 80, lead goes back two bytes and the three are dropped together.
    if (lead + c.length != end || !c.value || !is_edit_space(*c.value)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string remove_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

}  // namespace quira::text_edit

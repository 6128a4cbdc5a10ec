// Inline-image dictionaries: value texts to PdfObjects and the key
// abbreviations. Declared in content/tokenizer.h.
#include "content/tokenizer.h"

#include <array>
#include <charconv>
#include <limits>

namespace quira::graphics {

namespace {

// One UTF-8 code point at s[i]; len 1 for a byte that starts none.
struct CodePoint {
  // A malformed sequence gives U+FFFD with length 1, so a caller that advances by len moves
  // forward and picks up again at the next byte.
  char32_t cp;
  std::size_t len;
};

CodePoint decode_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // The top bits of the lead byte give the length: 0xC2 >> 5 is 6, so two bytes. A continuation
  // byte such as 0x80 fits no case and yields 0.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  // The mask drops the length bits of the lead byte. For C2 A0, 0xC2 & 0x1F is 2, and the loop
  // makes (2 << 6) | 0x20 = 0xA0, the no-break space.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, len};
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white space that ends at s.size() (code points, backwards).
std::size_t trailing_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back from the last byte over continuation bytes to the likely lead byte, looking at
    // four bytes at most, the longest UTF-8 form.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto cp = decode_at(s, start);
    // The decoded character must end exactly at end. With "A" followed by a stray 0x80, the step
    // back lands on "A", whose length 1 falls short, so nothing is trimmed.
    if (start + cp.len != end || !is_unicode_space(cp.cp)) break;
    end = start;
  }
  return s.size() - end;
}

std::string_view trim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto cp = decode_at(s, i);
    if (!is_unicode_space(cp.cp)) break;
    i += cp.len;
  }
  // The front goes first, so a text of white space alone is already empty when trailing_space
  // measures it and nothing is removed twice.
  s.remove_prefix(i);
  s.remove_suffix(trailing_space(s));
  return s;
}

// The words are views into s and must not outlive it. A start of npos means that no word is open,
// so runs of white space give no empty words.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < s.size()) {
    auto cp = decode_at(s, i);
    if (is_unicode_space(cp.cp)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += cp.len;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= 9 && c <= 13); }

std::optional<std::int64_t> as_integer(std::string_view t) {
  std::string_view digits = t;
  // Only one sign is taken off for the digit check, so "+-5" still has a non-digit and is refused.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // std::from_chars accepts a leading minus but no plus.
  if (t[0] == '+') t.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // A number too large for 64 bits is refused here, and convert then reads it as a real:
  // 9223372036854775808 becomes a double.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

// The general decimal float syntax: sign, digits with point and exponent,
// inf and nan. Out-of-range magnitudes become infinity or zero.
std::optional<double> as_real(std::string_view t) {
  if (t.size() >= 2 && t[0] == '+' && t[1] != '+' && t[1] != '-') t.remove_prefix(1);
  // std::from_chars would also accept the "nan(...)" form, which the parenthesis test keeps out.
  if (t.empty() || t.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc()) return value;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // The out-of-range result does not tell overflow from underflow. A wider type is tried first; if
  // that fails too, the sign of the exponent decides: 1e-5000 gives 0 and -1e5000 gives minus
  // infinity.
  long double wide = 0;
  auto [wide_end, wide_ec] = std::from_chars(t.data(), t.data() + t.size(), wide);
  if (wide_ec == std::errc() && wide_end == t.data() + t.size()) return static_cast<double>(wide);
  auto e = t.find_first_of("eE");
  bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
  double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  return t[0] == '-' ? -magnitude : magnitude;
}

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// One or two characters read as a hexadecimal number 0..255, "+" allowed first.
std::optional<std::uint8_t> hex_pair(const std::vector<char32_t>& chars) {
  std::size_t i = 0;
  if (chars[0] == '+') {
    if (chars.size() == 1) return std::nullopt;
    i = 1;
  }
  unsigned value = 0;
  for (; i < chars.size(); ++i) {
    int d = hex_digit(chars[i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint8_t>(value);
}

PdfObject convert(std::string_view text, int depth);

// White space inside the brackets is layout (writers wrap long palettes
// into lines) and is skipped before the characters are paired.
PdfObject as_hex_string(std::string_view inner) {
  std::string bytes;
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < inner.size();) {
    auto cp = decode_at(inner, i);
    if (!is_unicode_space(cp.cp)) chars.push_back(cp.cp);
    i += cp.len;
  }
  // A pair with a character that is no hex digit adds no byte, and the next pair still starts two
  // characters further on.
  for (std::size_t i = 0; i < chars.size(); i += 2) {
    std::vector<char32_t> pair(chars.begin() + i, chars.begin() + std::min(i + 2, chars.size()));
    if (auto b = hex_pair(pair)) bytes.push_back(static_cast<char>(*b));
  }
  return PdfObject::string(std::move(bytes));
}

// A hex string is bracketed like a nested array, so that a line break
// inside it keeps it one item.
PdfObject as_array(std::string_view inner, int depth) {
  PdfObject::Array items;
  std::string item;
  // Counts open square and angle brackets together. Above level 0, spaces and slashes belong to
  // the item, so "/Indexed /DeviceRGB 1 <00 FF>" gives four items, the last being the whole hex
  // string.
  int level = 0;
  auto flush = [&] {
    if (!item.empty()) items.push_back(convert(item, depth + 1));
    item.clear();
  };
  for (char c : inner) {
    if (level == 0 && is_ascii_space(c)) {
      flush();
    } else if (level == 0 && c == '/') {
      flush();
      item.push_back(c);
    } else {
      if (c == '[' || c == '<') ++level;
      // A closing bracket at level 0 stays plain text of its item, which keeps level from going
      // below zero.
      if ((c == ']' || c == '>') && level > 0) --level;
      item.push_back(c);
    }
  }
  flush();
  return PdfObject::array(std::move(items));
}

PdfObject as_dictionary(const std::vector<std::string_view>& words, int depth) {
  std::vector<std::pair<std::string, PdfObject>> pairs;
  // Looks at neighbouring words as key and value. After a match it moves past both, otherwise by
  // one word until a key turns up. "/K -1 /Columns 8" gives K = -1 and Columns = 8; a last key
  // without a value is dropped.
  for (std::size_t i = 1; i < words.size();) {
    if (!words[i - 1].empty() && words[i - 1][0] == '/') {
      pairs.emplace_back(std::string(words[i - 1].substr(1)), convert(words[i], depth + 1));
      i += 2;
    } else {
      ++i;
    }
  }
  return PdfObject::dict(Dictionary::from_pairs(std::move(pairs)));
}

// The order of the tests matters: integers come before reals, because as_real would accept them
// too, and the name is the fallback for whatever fits nothing else, including an empty text.
PdfObject convert(std::string_view text, int depth) {
  std::string_view t = trim(text);
  if (auto i = as_integer(t)) return PdfObject::integer(*i);
  if (t == "true") return PdfObject::boolean(true);
  if (t == "false") return PdfObject::boolean(false);
  if (auto r = as_real(t)) return PdfObject::real(*r);
  if (!t.empty() && t[0] == '/') {
    auto words = split_words(t);
    // Several words after a leading slash make a dictionary; a single word drops through and
    // becomes a name.
    if (words.size() >= 2) return as_dictionary(words, depth);
  }
  if (t.size() >= 2 && t.front() == '<' && t.back() == '>') return as_hex_string(t.substr(1, t.size() - 2));
  // as_array calls back with depth + 1, so this test bounds the recursion. An array at the limit
  // is not opened but becomes a name holding its bracketed text.
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']' && depth < kMaxInlineValueDepth)
    return as_array(t.substr(1, t.size() - 2), depth);
  while (!t.empty() && t[0] == '/') t.remove_prefix(1);
  return PdfObject::name(std::string(t));
}

}  // namespace

PdfObject inline_value_to_object(std::string_view text) { return convert(text, 0); }

// Gives back either a literal or the caller's own view, so the result must not outlive key. Whole
// keys are compared: "DP" does not match "D", and keys already written in full pass unchanged.
std::string_view expand_inline_image_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kKeys = {{
      {"BPC", "BitsPerComponent"},
      {"CS", "ColorSpace"},
      {"D", "Decode"},
      {"DP", "DecodeParms"},
      {"F", "Filter"},
      {"H", "Height"},
      {"I", "Interpolate"},
      {"IM", "ImageMask"},
      {"W", "Width"},
  }};
  for (const auto& [written, expanded] : kKeys)
    if (written == key) return expanded;
  return key;
}

// Only the keys are expanded. Abbreviated names inside values go on as written, so whoever reads
// the stream's dictionary has to know them.
PdfObject inline_image_object(const Token::InlineImage& image) {
  std::vector<std::pair<std::string, PdfObject>> pairs;
  pairs.reserve(image.entries.size());
  for (const auto& [key, value] : image.entries)
    pairs.emplace_back(std::string(expand_inline_image_key(key)), inline_value_to_object(value));
  return PdfObject::stream(Dictionary::from_pairs(std::move(pairs)), image.data);
}

}  // namespace quira::graphics

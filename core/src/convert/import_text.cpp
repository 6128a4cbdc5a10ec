/*
 * Decodes, checks and cuts UTF-8 text for the importers, and parses counts. The decoding functions
 * rest on sequence_at, which judges the bytes at one position and reports how many of them belong
 * together; lossy_utf8 and is_valid_utf8 step by that amount. next_char builds on it to yield code
 * points, and the word and trimming functions walk the text with next_char. Views returned from
 * here point into the caller's text, which must outlive them.
 */
#include "convert/import_text.h"

#include <limits>

namespace quira::convert::import_text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The range the second byte of a sequence must lie in, by its lead byte;
// the later bytes are always 80..BF. Length 0: no lead byte.
struct LeadByte {
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;
};

// The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
// past U+10FFFF (F4). ED must be tested before the E1..EF range that contains it. C0, C1 and
// F5..FF fall through to length 0.
LeadByte lead_byte(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {};
}

// Length of the well-formed sequence at `pos`, or 0 with `consumed` set to
// the maximal subpart to replace (at least one byte).
int sequence_at(std::string_view s, std::size_t pos, std::size_t& consumed) {
  // Needs pos < s.size().
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) return consumed = 1, 1;
  const LeadByte lead = lead_byte(b);
  std::size_t end = pos + 1;
  // Stops at the first byte that doesn't fit and leaves it for the next call. E2 82 41 gives
  // consumed = 2 and result 0, so lossy_utf8 writes one U+FFFD and then reads the "A". ED A0 80
  // fails at its second byte, so each of its three bytes is replaced separately.
  for (int k = 1; k < lead.length; ++k, ++end) {
    if (end >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[end]);
    const unsigned char low = k == 1 ? lead.low : 0x80, high = k == 1 ? lead.high : 0xBF;
    if (c < low || c > high) break;
  }
  consumed = end - pos;
  return lead.length > 0 && consumed == static_cast<std::size_t>(lead.length) ? lead.length : 0;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t consumed = 0;
    if (sequence_at(bytes, pos, consumed) > 0) {
      out.append(bytes.substr(pos, consumed));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += consumed;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t consumed = 0;
    if (sequence_at(bytes, pos, consumed) == 0) return false;
    pos += consumed;
  }
  return true;
}

// Unlike lossy_utf8, an ill-formed sequence moves `pos` by a single byte, whatever sequence_at
// consumed. `pos` must be inside the text.
char32_t next_char(std::string_view text, std::size_t& pos) {
  std::size_t consumed = 0;
  const int length = sequence_at(text, pos, consumed);
  if (length == 0) {
    ++pos;
    return kReplacement;
  }
  const auto b = static_cast<unsigned char>(text[pos]);
  // The lead byte gives its payload bits and each later byte six more: E2 82 AC goes 0x2, 0x82,
  // 0x20AC.
  char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  pos += consumed;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so the output stays well-formed for
  // any input value.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t boundary_at_or_before(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos < line.size();) {
    // Kept because next_char moves `pos` past the character, while a word must end before the
    // space.
    const std::size_t at = pos;
    const bool space = is_white_space(next_char(line, pos));
    if (space && word_start != std::string_view::npos) {
      words.push_back(line.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(line.substr(word_start));
  return words;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (std::string_view word : split_words(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool seen = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_white_space(next_char(text, pos))) continue;
    if (!seen) begin = at, seen = true;
    // Moves only past characters that are not white space, so inner spaces are kept and trailing
    // ones fall outside the view.
    end = pos;
  }
  return seen ? text.substr(begin, end - begin) : std::string_view{};
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly the largest value and passes, while 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t saturating_count(double value) {
  // Written as a negation so that NaN, which fails every comparison, also ends here.
  if (!(value > 0)) return 0;
  // The literal is 2^64, the first double past the range; converting such a value to an integer
  // would be undefined, so it is caught before the cast.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

}  // namespace quira::convert::import_text

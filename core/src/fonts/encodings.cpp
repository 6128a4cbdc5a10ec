/*
 * Turns glyph names and single-byte codes into Unicode. A code picks a glyph name from an encoding
 * table, and the name is then cut at its suffix, split into ligature parts and resolved part by
 * part through the `uni` and `u` hex forms or the Adobe Glyph List. Text is built as UTF-8, and
 * glyph_name_to_unicode takes its first scalar from that. Names that merely number a glyph are
 * recognised separately and give no text.
 */
#include "fonts/encodings.h"

#include <algorithm>
#include <cctype>

#include "fonts/encodings_data.h"
#include "pdf/text_string.h"

namespace quira::encodings {

namespace {

bool is_surrogate(std::uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }

// An empty string gives 0, and more than eight digits wrap modulo 2^32, so callers must limit the
// length when they use the value.
std::optional<std::uint32_t> hex_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The first scalar of a UTF-8 text that this module produced (always valid).
std::optional<char32_t> first_scalar(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text->data());
  if (s[0] < 0x80) return s[0];
  int len = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : 2;
  // The shift leaves the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask
  // 0x0F, giving 2, then 0x82, then 0x20AC.
  char32_t cp = s[0] & (0x7F >> len);
  for (int i = 1; i < len && i < static_cast<int>(text->size()); ++i) cp = (cp << 6) | (s[i] & 0x3F);
  return cp;
}

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

const BaseEncoding* base_encoding_by_name(std::string_view name) {
  if (name == "StandardEncoding" || name == "PDFDocEncoding") return &STANDARD_ENCODING;
  if (name == "WinAnsiEncoding") return &WIN_ANSI_ENCODING;
  if (name == "MacRomanEncoding") return &MAC_ROMAN_ENCODING;
  if (name == "MacExpertEncoding") return &MAC_EXPERT_ENCODING;
  return nullptr;
}

const BaseEncoding* builtin_encoding_for_base_font(std::string_view base_font) {
  // Drops a subset tag, so `ABCDEF+Symbol` is matched as `symbol`. The tests below compare
  // prefixes, which lets `SymbolMT` match too.
  if (auto plus = base_font.rfind('+'); plus != std::string_view::npos) base_font.remove_prefix(plus + 1);
  std::string lower = ascii_lower(base_font);
  std::string_view name = lower;
  if (name.starts_with("symbol")) return &SYMBOL_ENCODING;
  if (name.starts_with("zapfdingbats") || name.starts_with("dingbats")) return &ZAPF_DINGBATS_ENCODING;
  return nullptr;
}

std::optional<char32_t> code_to_unicode(const BaseEncoding& table, std::uint32_t code) {
  // Only the low byte selects the entry, so code 0x141 reads the same name as 0x41.
  std::string_view name = table[code & 0xFF];
  if (name.empty()) return std::nullopt;
  return glyph_name_to_unicode(name);
}

// Everything from the first dot on is dropped before the split at underscores, so `f_i.alt` gives
// the two letters `fi`. One part that cannot be resolved, even an empty one as in `a__b`, makes
// the whole name fail.
std::optional<std::string> glyph_name_to_string(std::string_view name) {
  if (name.empty() || name == ".notdef" || name == ".null") return std::nullopt;
  std::string_view base = name.substr(0, name.find('.'));
  if (base.empty()) return std::nullopt;
  if (base.find('_') == std::string_view::npos) return single_glyph_name_to_string(base);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = base.find('_', start);
    auto part = single_glyph_name_to_string(base.substr(start, end == std::string_view::npos ? end : end - start));
    if (!part) return std::nullopt;
    out += *part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The order of the rules matters: the hex forms come first, then index names are refused, and only
// then is the glyph list searched.
std::optional<std::string> single_glyph_name_to_string(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.size() > 3 && name.starts_with("uni") && (name.size() - 3) % 4 == 0) {
    std::string_view digits = name.substr(3);
    // Only tests that all digits are hex. The value may have wrapped for long names, so each group
    // of four is parsed again: `uni00410042` gives `AB`.
    if (hex_value(digits)) {
      std::string out;
      for (std::size_t i = 0; i < digits.size(); i += 4) {
        std::uint32_t unit = *hex_value(digits.substr(i, 4));
        // One surrogate rejects the whole name instead of letting it fall through to the later
        // rules.
        if (is_surrogate(unit)) return std::nullopt;
        append_utf8(out, unit);
      }
      return out;
    }
  }
  // Takes `u` with four to six hex digits, such as `u1F600`. A name like `uacute` fails the hex
  // test and goes on to the glyph list.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u') {
    if (auto value = hex_value(name.substr(1))) {
      if (is_surrogate(*value) || *value > 0x10FFFF) return std::nullopt;
      std::string out;
      append_utf8(out, *value);
      return out;
    }
  }
  // Names such as `g12` or `cid34` number a glyph and say nothing about its character.
  if (glyph_name_to_gid(name)) return std::nullopt;
  if (auto cp = agl_lookup(name)) {
    std::string out;
    append_utf8(out, *cp);
    return out;
  }
  if (name.size() == 1 && is_ascii_alnum(name[0])) return std::string(name);
  return std::nullopt;
}

std::optional<std::string> glyph_name_to_text(std::string_view name) {
  // Returns the plain letters, so these ligatures do not become a single presentation character.
  // Only the bare names match; `fi.alt` takes the general path.
  if (name == "ff" || name == "fi" || name == "fl" || name == "ffi" || name == "ffl") return std::string(name);
  return glyph_name_to_string(name);
}

std::optional<char32_t> glyph_name_to_unicode(std::string_view name) {
  // Text of several characters is cut to its first, so `f_i` gives `f`.
  return first_scalar(glyph_name_to_string(name));
}

// Accepts one or two letters followed by the character's own code in decimal: `a65` at code 65
// gives U+0041. A third letter fails the digit test below.
std::optional<char32_t> code_named_glyph(std::string_view name, std::uint32_t code) {
  std::size_t letters = 0;
  while (letters < name.size() && letters < 2 && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
  const std::string_view digits = name.substr(letters);
  if (letters == 0 || digits.empty() || digits.size() > 3 || digits.front() == '0' || code < 32) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // An index name such as `g65` is refused even when its number equals the code.
  if (value != code || glyph_name_to_gid(name)) return std::nullopt;
  return static_cast<char32_t>(code);
}

// Matches without regard to case, so `GID12` gives 12.
std::optional<std::uint16_t> glyph_name_to_gid(std::string_view name) {
  static constexpr std::string_view kPrefixes[] = {"glyph", "index", "cid", "gid", "g"};
  std::string lower = ascii_lower(name);
  std::string_view text = lower;
  for (std::string_view prefix : kPrefixes) {
    // A bare prefix is no index, which leaves the name `g` to be resolved as a letter.
    if (!text.starts_with(prefix) || text.size() == prefix.size()) continue;
    std::string_view digits = text.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::uint32_t value = 0;
    for (char c : digits) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit also keeps the 32-bit value from overflowing on long digit
      // strings.
      if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
  }
  return std::nullopt;
}

// The binary search relies on AGL_TABLE being sorted by name in byte order. Case counts, so `A`
// and `a` are different entries.
std::optional<char32_t> agl_lookup(std::string_view name) {
  const auto& table = detail::AGL_TABLE;
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const detail::AglEntry& e, std::string_view n) { return e.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  return it->code_point;
}

}  // namespace quira::encodings

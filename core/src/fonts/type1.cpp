/*
 * Finds the pieces of a Type 1 program by searching its text, not by running its PostScript.
 * Parsing strips PFB segment headers, splits the bytes at the first "eexec", reads encoding and
 * matrix from the clear part, then decrypts the rest and searches it for subroutines and
 * charstrings. Both kinds of binary entry go through one reader that also reports where the entry
 * ends, so the scans step over raw bytes instead of matching words inside them. The string views
 * borrow local buffers, which must outlive them; what is returned owns its data.
 */
#include "fonts/type1.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "fonts/encodings.h"

namespace quira::fonts {

namespace type1 {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decimal digits at pos as an unsigned number; none without digits or on overflow.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::size_t& pos) {
  // pos is left after the digits even when the value overflows and none is returned.
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, value);
  if (start == pos || ec != std::errc()) return std::nullopt;
  return value;
}

// The concatenated bodies of PFB segments, or the input as it is.
std::vector<std::uint8_t> unwrap_pfb(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  if (in.empty() || in[0] != 0x80) return {in.begin(), in.end()};
  std::size_t p = 0;
  bool first = true;
  // A segment header is 0x80, a type byte and a four-byte length; p never passes the end, so the
  // subtraction cannot wrap.
  while (in.size() - p >= 6 && in[p] == 0x80) {
    std::uint8_t type = in[p + 1];
    if (type == 3) {
      // An end marker before any segment means this is not usable PFB, so the input is returned
      // untouched.
      if (first) return {in.begin(), in.end()};
      break;
    }
    // The length is little-endian: 2C 01 00 00 gives 0x2C + 0x100 = 300.
    std::size_t length = std::size_t{in[p + 2]} | (std::size_t{in[p + 3]} << 8) | (std::size_t{in[p + 4]} << 16) |
                         (std::size_t{in[p + 5]} << 24);
    p += 6;
    // A segment cut short by the end of the input keeps the bytes that are there.
    length = std::min(length, in.size() - p);
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(p),
               in.begin() + static_cast<std::ptrdiff_t>(p + length));
    p += length;
    first = false;
  }
  if (out.empty()) return {in.begin(), in.end()};
  return out;
}

// The eexec section after whitespace: hexadecimal when its first four bytes
// are hex digits, else binary.
std::vector<std::uint8_t> eexec_bytes(std::string_view rest) {
  std::size_t start = skip_space(rest, 0);
  std::string_view section = rest.substr(start);
  // A section shorter than four bytes is judged by what it has; an empty one counts as hex and
  // gives no bytes.
  bool hex = std::all_of(section.begin(), section.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(4, section.size())),
                         [](char c) { return hex_value(c) >= 0; });
  if (!hex) return {section.begin(), section.end()};
  std::vector<std::uint8_t> out;
  out.reserve(section.size() / 2);
  int high = -1;
  for (char c : section) {
    int v = hex_value(c);
    // Line breaks and other non-hex characters may fall between the two digits of a byte; high
    // holds the first digit until its partner arrives. An odd last digit is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>((high << 4) | v));
      high = -1;
    }
  }
  return out;
}

std::map<std::uint32_t, std::string> read_encoding(std::string_view clear) {
  std::map<std::uint32_t, std::string> encoding;
  std::size_t at = clear.find("/Encoding");
  if (at == std::string_view::npos) return encoding;
  // The name is looked for only within 64 characters of the key, so a mention further on does not
  // override a custom array.
  if (clear.substr(at, 64).find("StandardEncoding") != std::string_view::npos) {
    for (std::size_t code = 0; code < 256; ++code) {
      std::string_view name = encodings::STANDARD_ENCODING[code];
      if (!name.empty()) encoding[static_cast<std::uint32_t>(code)] = std::string(name);
    }
    return encoding;
  }
  // The leading space matters: without it the search would stop inside "/.notdef", which often
  // occurs in the loop that initialises the array.
  std::size_t end = clear.find(" def", at);
  std::string_view text = clear.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  std::vector<std::string_view> tokens;
  for (std::size_t p = 0; p < text.size();) {
    p = skip_space(text, p);
    std::size_t q = p;
    while (q < text.size() && !is_space(text[q])) ++q;
    if (q > p) tokens.push_back(text.substr(p, q - p));
    p = q;
  }
  auto code_of = [](std::string_view t) -> std::optional<std::uint32_t> {
    // from_chars does not accept a plus sign, so "+65" is stripped to "65" first.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole token must be digits; "65x" stops early and gives none.
    if (t.empty() || !is_digit(t[0]) || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
    return v;
  };
  for (std::size_t i = 0; i < tokens.size();) {
    // Matches "dup 65 /A" and stores 65 -> A; a later entry for the same code replaces the earlier
    // one. On a mismatch the scan moves one token and tries again. Tokens are never empty, so
    // reading the first character is valid.
    if (tokens[i] == "dup" && i + 2 < tokens.size() && tokens[i + 2][0] == '/') {
      if (auto code = code_of(tokens[i + 1])) {
        encoding[*code] = std::string(tokens[i + 2].substr(1));
        i += 3;
        continue;
      }
    }
    ++i;
  }
  return encoding;
}

// The numbers of the /FontMatrix array, up to six; fewer when one does not read.
std::vector<double> read_font_matrix(std::string_view clear) {
  std::vector<double> numbers;
  std::size_t at = clear.find("/FontMatrix");
  if (at == std::string_view::npos) return numbers;
  std::size_t open = clear.find('[', at);
  if (open == std::string_view::npos) return numbers;
  std::size_t close = clear.find(']', open);
  std::string_view inner = clear.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  for (std::size_t p = skip_space(inner, 0); p < inner.size() && numbers.size() < 6; p = skip_space(inner, p)) {
    std::size_t q = p;
    while (q < inner.size() && !is_space(inner[q])) ++q;
    const std::string_view token = inner.substr(p, q - p);
    double value = 0;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars also reads "inf" and "nan", hence the finite check. The numbers before a bad
    // token are kept.
    if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(value)) break;
    numbers.push_back(value);
    p = q;
  }
  return numbers;
}

void apply_font_matrix(Type1Font& font, std::string_view clear) {
  const std::vector<double> m = read_font_matrix(clear);
  // A first entry near zero has no usable inverse, so the font keeps its defaults of 1000 units
  // and the matching matrix.
  if (m.empty() || !(std::fabs(m[0]) > 1e-12)) return;
  // 0.0005 gives 2000 units; the absolute value keeps the size positive for a mirrored matrix.
  font.units_per_em = std::fabs(1.0 / m[0]);
  // A partial matrix still sets the units but is not copied.
  if (m.size() == 6) std::copy(m.begin(), m.end(), font.font_matrix.begin());
}

}  // namespace

std::map<std::uint32_t, std::string> cleartext_encoding(std::span<const std::uint8_t> program) {
  // Declared outside the branch because program may point into it until the function returns.
  std::vector<std::uint8_t> unwrapped;
  if (!program.empty() && program[0] == 0x80) {
    unwrapped = unwrap_pfb(program);
    program = unwrapped;
  }
  const std::string_view all = as_text(program);
  const std::size_t eexec = all.find("eexec");
  if (eexec == std::string_view::npos) return {};
  return read_encoding(all.substr(0, eexec));
}

std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> cipher, std::uint16_t key, std::size_t skip) {
  std::vector<std::uint8_t> plain;
  plain.reserve(cipher.size() > skip ? cipher.size() - skip : 0);
  // Each plain byte is the cipher byte xor the high byte of r. With key 4330 the high byte is 16,
  // so a first cipher byte of 0x10 decrypts to 0.
  std::uint32_t r = key;
  for (std::size_t i = 0; i < cipher.size(); ++i) {
    std::uint8_t c = cipher[i];
    if (i >= skip) plain.push_back(static_cast<std::uint8_t>(c ^ (r >> 8)));
    // The next state depends on the cipher byte, so skipped bytes must pass through here too. The
    // product stays below 2^32 before the mask cuts it to 16 bits.
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
  }
  return plain;
}

std::optional<BinaryEntry> read_binary(std::string_view text, std::size_t pos, int len_iv) {
  pos = skip_space(text, pos);
  auto length = read_decimal(text, pos);
  if (!length) return std::nullopt;
  pos = skip_space(text, pos);
  while (pos < text.size() && !is_space(text[pos])) ++pos;  // RD or -|
  // Exactly one byte is skipped, since the data itself may begin with a byte that looks like
  // whitespace. For "5 RD " at 0 the data starts at 5 and next is 10.
  ++pos;                                                      // the single separator byte
  // pos may be one past the end here; testing that first keeps the subtraction from wrapping.
  if (pos > text.size() || *length > text.size() - pos) return std::nullopt;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()) + pos, static_cast<std::size_t>(*length));
  BinaryEntry entry;
  if (len_iv < 0) {
    entry.bytes.assign(bytes.begin(), bytes.end());
  } else {
    // The length in the text counts the leading lenIV bytes: length 5 with lenIV 4 yields one
    // charstring byte.
    entry.bytes = decrypt(bytes, kCharstringKey, static_cast<std::size_t>(len_iv));
  }
  entry.next = pos + static_cast<std::size_t>(*length);
  return entry;
}

std::optional<std::int64_t> int_after(std::string_view text, std::string_view key) {
  std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t p = skip_space(text, at + key.size()), q = p;
  while (q < text.size() && (text[q] == '-' || is_digit(text[q]))) ++q;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data() + p, text.data() + q, value);
  // All scanned characters must form the number, so "1-2" gives none. Only the first occurrence of
  // the key is tried.
  if (p == q || ec != std::errc() || end != text.data() + q) return std::nullopt;
  return value;
}

}  // namespace type1

std::optional<Type1Font> Type1Font::parse(std::span<const std::uint8_t> bytes) {
  using namespace type1;
  if (bytes.empty()) return std::nullopt;
  const std::vector<std::uint8_t> buffer = unwrap_pfb(bytes);
  const std::string_view all = as_text(buffer);
  std::size_t eexec = all.find("eexec");
  if (eexec == std::string_view::npos) return std::nullopt;
  const std::string_view clear = all.substr(0, eexec + 5);
  // The first four decrypted bytes are random filler that the format puts in front of the private
  // text.
  const std::vector<std::uint8_t> priv_bytes = decrypt(eexec_bytes(all.substr(eexec + 5)), kEexecKey, 4);
  const std::string_view priv = as_text(priv_bytes);

  // A negative lenIV (by convention -1) marks unencrypted charstrings.
  int len_iv = 4;
  if (auto v = int_after(priv, "/lenIV")) len_iv = *v < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(*v, 16));

  Type1Font font;
  if (std::size_t at = priv.find("/Subrs"); at != std::string_view::npos) {
    std::int64_t count = std::max<std::int64_t>(int_after(priv, "/Subrs").value_or(0), 0);
    // The count comes from the file, so the allocation is capped; numbers that have no entry stay
    // as empty subroutines.
    font.subrs.resize(static_cast<std::size_t>(std::min<std::int64_t>(count, kMaxSubrs)));
    std::size_t pos = at + 6;
    for (std::int64_t k = 0; k < count; ++k) {
      std::size_t dup = priv.find("dup ", pos);
      if (dup == std::string_view::npos) break;
      std::size_t p = skip_space(priv, dup + 4);
      auto number = read_decimal(priv, p);
      if (!number) break;
      auto entry = read_binary(priv, p, len_iv);
      if (!entry) break;
      // Entries are stored by their own number, not by order. One out of range is still read, so
      // that pos moves past its bytes.
      if (*number < font.subrs.size()) font.subrs[static_cast<std::size_t>(*number)] = std::move(entry->bytes);
      pos = entry->next;
    }
  }

  font.encoding = read_encoding(clear);
  apply_font_matrix(font, clear);

  std::size_t at = priv.find("/CharStrings");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = priv.find("begin", at);
  // Starting after "begin" skips the dictionary's size and setup; without it the scan starts right
  // after the 12 characters of the key.
  std::size_t pos = begin == std::string_view::npos ? at + 12 : begin + 5;
  while (pos < priv.size()) {
    std::size_t slash = priv.find('/', pos);
    if (slash == std::string_view::npos) break;
    // A name also ends at the next slash (a delimiter), which keeps the scan linear.
    std::size_t name_end = slash + 1;
    while (name_end < priv.size() && !is_space(priv[name_end]) && priv[name_end] != '(' && priv[name_end] != '/')
      ++name_end;
    auto entry = read_binary(priv, name_end, len_iv);
    if (!entry) {
      // Not a glyph entry; the scan resumes at the end of the name, which lies past the slash, so
      // it always advances.
      pos = name_end;
      continue;
    }
    pos = entry->next;
    if (name_end == slash + 1 || font.charstrings.size() >= kMaxGlyphs) continue;
    std::string name(priv.substr(slash + 1, name_end - slash - 1));
    // The cap above keeps the index at 65535 or less, so the cast loses nothing. The three
    // containers grow together and share this index.
    font.name_to_gid[name] = static_cast<std::uint16_t>(font.charstrings.size());
    font.charstrings.push_back(std::move(entry->bytes));
    font.glyph_names.push_back(std::move(name));
  }
  if (font.charstrings.empty()) return std::nullopt;
  return font;
}

}  // namespace quira::fonts

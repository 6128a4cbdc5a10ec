/*
 * Turns the bytes of shown strings into UTF-8 and supplies the widths of their codes.
 * build_font_map reads a page's /Font resources into FontInfo records, and decode_with_font later
 * works from those records alone, without the document. A ToUnicode map is asked first; a simple
 * font then falls back to its /Differences and base encoding, while a composite font uses a table
 * for its character collection only if it has no ToUnicode map. ToUnicode maps with many ranges
 * carry a per-code table, which has to be rebuilt with index_ranges after the ranges change.
 */
#include "fonts/font_decoding.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fonts/standard14.h"
#include "fonts/to_unicode.h"
#include "fonts/type1.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::text {

namespace {

// Lies above U+10FFFF, so it can't collide with a value stored in the table.
constexpr char32_t kNoValue = 0xFFFFFFFF;
// Up to this many ranges a linear search beats building the per-code table.
constexpr std::size_t kLinearRangeLimit = 64;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the scalar of valid UTF-8 at i and moves i past it.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  // The lead byte gives the length, and 0x7F >> len masks off its marker bits. For E2 82 AC, len
  // is 3 and the mask 0x0F, so cp goes 0x2, 0x82, 0x20AC. A sequence cut short still moves i by
  // its full length, so callers must test i against the size with >= or <.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += len;
  return cp;
}

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// A hexadecimal number with an optional leading "+", at most max_value.
std::optional<std::uint32_t> parse_hex_number(std::string_view text, std::uint32_t max_value) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int d = hex_digit(static_cast<unsigned char>(c));
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(d);
    // Testing after every digit keeps the 64-bit value from overflowing however long the text is.
    // Leading zeros are harmless: "00041" passes a limit of 0xFFFF.
    if (value > max_value) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool is_scalar_value(std::uint32_t v) { return v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF); }

// The cleaned "<...>" pieces of one line of a bfchar or bfrange section.
std::vector<std::string_view> line_pieces(std::string_view line) {
  // Splitting "<0041> <0061>" at each "<" gives an empty piece, "0041> " and "0061>", which become
  // "0041" and "0061". The views point into the line, so they live only as long as its text.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start <= line.size()) {
    std::size_t end = line.find('<', start);
    std::string_view piece = line.substr(start, end == std::string_view::npos ? end : end - start);
    // Only text that is empty before cleaning is dropped. "<>" leaves ">" here and so yields an
    // empty piece, which keeps the codes and values after it in step.
    if (!piece.empty()) {
      piece = detail::trim_unicode_space(piece);
      while (!piece.empty() && piece.back() == '>') piece.remove_suffix(1);
      pieces.push_back(detail::trim_unicode_space(piece));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

// Calls fn with each trimmed, non-empty line that starts with "<" in the
// sections between begin and end markers.
template <typename Fn>
void for_each_section_line(std::string_view text, std::string_view begin, std::string_view end, Fn fn) {
  std::size_t piece_start = 0;
  while (piece_start <= text.size()) {
    std::size_t next = text.find(begin, piece_start);
    std::string_view piece = text.substr(piece_start, next == std::string_view::npos ? next : next - piece_start);
    // A piece without the end marker is ignored. That drops an unterminated section and normally
    // also the text ahead of the first begin marker.
    if (std::size_t stop = piece.find(end); stop != std::string_view::npos) {
      std::string_view body = detail::trim_unicode_space(piece.substr(0, stop));
      std::size_t line_start = 0;
      while (line_start <= body.size()) {
        // Only LF ends a line. Text with bare CRs becomes one long line, but its pieces still come
        // out right because CR is trimmed as a space.
        std::size_t lf = body.find('\n', line_start);
        std::string_view line = body.substr(line_start, lf == std::string_view::npos ? lf : lf - line_start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = detail::trim_unicode_space(line);
        if (!line.empty() && line[0] == '<') fn(line_pieces(line));
        if (lf == std::string_view::npos) break;
        line_start = lf + 1;
      }
    }
    if (next == std::string_view::npos) break;
    piece_start = next + begin.size();
  }
}

// The text of one code point, or of a valid value from a range.
std::string scalar_text(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// Follows a single reference: if the object found is itself a reference, it is returned as it is
// and fails the callers' type checks. The result is null for an absent value.
const PdfObject* lookup_once(const Document& doc, const PdfObject* value) {
  if (!value) return nullptr;
  if (auto id = value->reference_if()) return doc.get_object(*id);
  return value;
}

}  // namespace

namespace detail {

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_unicode_space(next_scalar(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte, so that a multi-byte space such as
    // U+3000 (E3 80 80) is tested and removed as a whole.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t probe = start;
    if (!is_unicode_space(next_scalar(text, probe))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace detail

// ---- ToUnicode maps ----

ToUnicodeCMap ToUnicodeCMap::parse(ByteView data) {
  ToUnicodeCMap map;
  // next_scalar needs valid UTF-8, which the lossy conversion provides. The pieces handed to the
  // callbacks are views into this local string, so nothing that outlives parse may keep them.
  std::string text = utf8_lossy(as_chars(data));
  // A line may hold several entries; reading stops at the first that fails.
  for_each_section_line(text, "beginbfchar", "endbfchar", [&](const std::vector<std::string_view>& pieces) {
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
      auto code = parse_hex_number(pieces[i], 0xFFFF);
      if (!code) break;
      // Assignment lets a later entry for the same code replace an earlier one.
      map.chars[static_cast<std::uint16_t>(*code)] = parse_unicode_value(pieces[i + 1]);
    }
  });
  for_each_section_line(text, "beginbfrange", "endbfrange", [&](const std::vector<std::string_view>& pieces) {
    for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
      auto low = parse_hex_number(pieces[i], 0xFFFF);
      auto high = parse_hex_number(pieces[i + 1], 0xFFFF);
      auto first = parse_hex_number(pieces[i + 2], 0xFFFFFFFF);
      if (!low || !high || !first) break;
      map.ranges.push_back({static_cast<std::uint16_t>(*low), static_cast<std::uint16_t>(*high), *first});
    }
  });
  // Has to come after all ranges are added, because the table covers only the ranges present at
  // this moment.
  map.index_ranges();
  return map;
}

// The first range in file order that gives a valid scalar value wins; one that gives a surrogate
// or too large a value is passed over for later ranges. With low 0x20 and first 0x41, code 0x22
// gives 0x43. index_ranges must reproduce exactly these results.
std::optional<char32_t> ToUnicodeCMap::decode_range(std::uint16_t code) const {
  for (const Range& r : ranges) {
    if (code < r.low || code > r.high) continue;
    std::uint32_t value = r.first + static_cast<std::uint32_t>(code - r.low);
    if (is_scalar_value(value)) return value;
  }
  return std::nullopt;
}

void ToUnicodeCMap::index_ranges() {
  // Set before the early return, and compared in decode to notice ranges added since.
  indexed_count_ = ranges.size();
  range_index_.reset();
  if (ranges.size() <= kLinearRangeLimit) return;
  auto table = std::make_shared<std::vector<char32_t>>(0x10000, kNoValue);
  // next[c] leads to the first code at or after c still unset, so every code
  // is set once: the first range (in file order) with a valid value wins.
  std::vector<std::uint32_t> next(0x10001);
  // The extra slot 0x10000 always points to itself. It is what find returns when no unset code is
  // left, and it is greater than the end of any range.
  std::iota(next.begin(), next.end(), 0u);
  auto find = [&](std::uint32_t c) {
    while (next[c] != c) {
      // Shortens the chain while walking it, so that long runs of set codes stay cheap to skip
      // when many ranges overlap.
      next[c] = next[next[c]];
      c = next[c];
    }
    return c;
  };
  for (const Range& r : ranges) {
    if (r.low > r.high) continue;
    const std::int64_t span = r.high - r.low;
    // value(offset) = first + offset, wrapping at 2^32: at most two pieces.
    const std::int64_t wrap_at = (std::int64_t{1} << 32) - r.first;
    struct Piece {
      std::int64_t from, to, delta;  // offsets and value - offset
    };
    // For first 0xFFFFFFFE and span 5, wrap_at is 2: offsets 0 to 1 keep the huge values and
    // offsets 2 to 5 get delta -2, that is values 0 to 3. Without a wrap the second piece starts
    // past its end and is skipped.
    Piece pieces[2] = {{0, std::min(span, wrap_at - 1), r.first}, {wrap_at, span, -wrap_at}};
    for (const Piece& piece : pieces) {
      if (piece.from > piece.to) continue;
      // The two runs of scalar values on either side of the surrogates. Subtracting delta turns
      // their limits into offsets, so invalid values are never visited and their codes stay open
      // for later ranges.
      for (auto [lo, hi] : {std::pair<std::int64_t, std::int64_t>{0, 0xD7FF}, {0xE000, 0x10FFFF}}) {
        std::int64_t from = std::max(piece.from, lo - piece.delta);
        std::int64_t to = std::min(piece.to, hi - piece.delta);
        for (std::int64_t o = from; o <= to;) {
          // Jumps over codes that an earlier range has set; o then continues just after the code
          // found.
          std::uint32_t c = find(static_cast<std::uint32_t>(r.low + o));
          if (c > static_cast<std::uint32_t>(r.low + to)) break;
          (*table)[c] = static_cast<char32_t>(c - r.low + piece.delta);
          next[c] = c + 1;
          o = c - r.low + 1;
        }
      }
    }
  }
  range_index_ = std::move(table);
}

std::optional<std::string> ToUnicodeCMap::decode(std::uint16_t code) const {
  // Single entries win over ranges. An entry with empty text still counts as found, so the caller
  // adds nothing and does not fall back to the encoding.
  if (auto it = chars.find(code); it != chars.end()) return it->second;
  std::optional<char32_t> value;
  // The table is used only while the number of ranges is the one it was built from. Editing a
  // range in place does not change that number, so index_ranges must be called again after such an
  // edit.
  if (range_index_ && indexed_count_ == ranges.size()) {
    char32_t v = (*range_index_)[code];
    if (v != kNoValue) value = v;
  } else {
    value = decode_range(code);
  }
  if (!value) return std::nullopt;
  return scalar_text(*value);
}

std::string parse_unicode_value(std::string_view hex) {
  Bytes bytes;
  std::size_t i = 0;
  while (i < hex.size() && bytes.size() < kMaxDestinationBytes) {
    // Reads whole characters rather than bytes, so a stray non-ASCII character takes the place of
    // one digit. A pair with a character that is not a digit is dropped, and a last single digit
    // becomes a byte of its own.
    int high = hex_digit(next_scalar(hex, i));
    if (i >= hex.size()) {
      if (high >= 0) bytes.push_back(static_cast<std::uint8_t>(high));
      break;
    }
    int low = hex_digit(next_scalar(hex, i));
    if (high >= 0 && low >= 0) bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (bytes.empty()) return {};
  // One byte is taken as the code point itself: "41" gives "A". Longer values are UTF-16BE, so
  // "004142" is padded to 00 41 00 42 and gives "AB".
  if (bytes.size() == 1) return scalar_text(bytes[0]);
  std::string units(as_chars(bytes));
  if (units.size() % 2) units.insert(units.end() - 1, '\0');  // a last odd byte is a unit of its value
  return utf16be_to_utf8(units);
}

// ---- fonts ----

std::string FontInfo::decode_byte(std::uint8_t code) const {
  // Each source is tried only if the one before gave no text. A name in /Differences that can't be
  // turned into text therefore falls through to the base encoding's glyph for the same code.
  if (to_unicode)
    if (auto text = to_unicode->decode(code)) return *text;
  if (auto it = differences.find(code); it != differences.end()) {
    if (auto text = encodings::glyph_name_to_text(it->second)) return *text;
    if (auto c = encodings::code_named_glyph(it->second, code)) return scalar_text(*c);
  }
  // With no encoding known, the byte value is used as the code point, U+0000 to U+00FF.
  if (!base_encoding) return scalar_text(code);
  std::string_view name = (*base_encoding)[code];
  if (name.empty()) return {};
  return encodings::glyph_name_to_text(name).value_or(std::string());
}

double CodeWidths::width(std::uint16_t code) const {
  // Finds the first range that starts after the code, so the one before it is the only candidate;
  // this relies on ranges being sorted by first. With ranges 32-32 and 40-50, code 45 gets the
  // second width, while 35 lands on the first, lies past its end and gets missing.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), code,
                             [](std::uint16_t c, const Range& r) { return c < r.first; });
  if (it == ranges.begin()) return missing;
  --it;
  return code <= it->last ? it->width : missing;
}

// A number sets the code and each name takes the current code and moves it on: [39 /quotesingle 96
// /grave /a] fills 39, 96 and 97. Items of other types are passed over without moving the code.
void parse_differences(const PdfObject::Array& items, std::map<std::uint8_t, std::string>& out) {
  std::uint8_t code = 0;
  for (const auto& item : items) {
    if (auto value = item.integer_if()) {
      // The second modulo brings negative numbers into range, so -1 becomes 255.
      code = static_cast<std::uint8_t>(((*value % 256) + 256) % 256);
    } else if (const auto* name = item.name_if()) {
      out[code] = *name;
      code = static_cast<std::uint8_t>(code + 1);
    }
  }
}

namespace {

// The embedded Type 1 program's own encoding, for a font whose dictionary
// names none: TeX's fonts keep their ligatures and symbols at codes that
// no base table holds, and without it "fi" would come out as U+000C.
std::map<std::uint8_t, std::string> program_encoding(const Document& doc, const PdfObject& font) {
  std::map<std::uint8_t, std::string> out;
  const PdfObject* descriptor = lookup_once(doc, font.get("FontDescriptor"));
  if (!descriptor || !descriptor->dict_if()) return out;
  const PdfObject* program = lookup_once(doc, descriptor->get("FontFile"));
  if (!program || !program->is_stream()) return out;
  // The map holds byte codes only, so larger ones are left out rather than truncated onto another
  // code. The first name for a code is kept.
  for (auto& [code, name] : fonts::type1::cleartext_encoding(doc.decompress_stream(*program)))
    if (code < 256) out.emplace(static_cast<std::uint8_t>(code), std::move(name));
  return out;
}

// Infinite and NaN values give the fallback too, which keeps them out of the code arithmetic and
// clamping that follow.
double number_or(const Document& doc, const PdfObject* value, double fallback) {
  const PdfObject* v = lookup_once(doc, value);
  const auto n = v ? v->number_if() : std::nullopt;
  return n && std::isfinite(*n) ? *n : fallback;
}

const PdfObject::Array* array_of(const Document& doc, const PdfObject* value) {
  const PdfObject* v = lookup_once(doc, value);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

std::uint16_t code_of(double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)); }

// A composite font's /W: "c [w1 w2 ...]" and "c1 c2 w" entries.
void read_cid_widths(const Document& doc, const PdfObject::Array& w, CodeWidths& out) {
  // [1 [500 600] 10 20 700] gives 500 to code 1, 600 to code 2 and 700 to codes 10 to 20. The
  // first form takes two items, the second three.
  for (std::size_t i = 0; i + 1 < w.size();) {
    const double first = number_or(doc, &w[i], -1);
    // The -1 stands for anything that is not a usable number. Moving on by one item lets reading
    // resume at the next valid entry.
    if (first < 0) {
      ++i;
      continue;
    }
    if (const PdfObject::Array* list = array_of(doc, &w[i + 1])) {
      for (std::size_t k = 0; k < list->size() && first + k <= 65535; ++k) {
        const auto code = code_of(first + static_cast<double>(k));
        out.ranges.push_back({code, code, number_or(doc, &(*list)[k], out.missing)});
      }
      i += 2;
    } else if (i + 2 < w.size()) {
      const double last = number_or(doc, &w[i + 1], -1);
      // A range whose end lies before its start adds nothing, but its three items are still
      // consumed.
      if (last >= first) out.ranges.push_back({code_of(first), code_of(last), number_or(doc, &w[i + 2], out.missing)});
      i += 3;
    } else {
      break;
    }
  }
}

// Simple fonts from /FirstChar and /Widths, else a standard font's metrics;
// Type 3 widths are in glyph space, scaled by the font matrix.
CodeWidths read_widths(const Document& doc, const PdfObject& font, bool type0) {
  CodeWidths out;
  if (type0) {
    const PdfObject::Array* descendants = array_of(doc, font.get("DescendantFonts"));
    const PdfObject* cid_font = descendants && !descendants->empty() ? lookup_once(doc, &descendants->front()) : nullptr;
    if (!cid_font || !cid_font->dict_if()) return out;
    // Must be set before /W is read, since it also replaces list items there that are not numbers.
    out.missing = number_or(doc, cid_font->get("DW"), 1000);
    if (const PdfObject::Array* w = array_of(doc, cid_font->get("W"))) read_cid_widths(doc, *w, out);
  } else if (const PdfObject::Array* widths = array_of(doc, font.get("Widths"))) {
    double scale = 1;
    // A factor of 0.001 gives scale 1 and leaves widths as they are; with 0.01 the scale is 10,
    // and a width of 50 becomes 500.
    if (const PdfObject::Array* matrix = array_of(doc, font.get("FontMatrix")); matrix && !matrix->empty())
      scale = number_or(doc, &matrix->front(), 0.001) * 1000;
    const PdfObject* descriptor = lookup_once(doc, font.get("FontDescriptor"));
    out.missing = descriptor && descriptor->dict_if() ? number_or(doc, descriptor->get("MissingWidth"), 0) : 0;
    const double first = number_or(doc, font.get("FirstChar"), 0);
    for (std::size_t k = 0; k < widths->size() && first + k <= 255; ++k) {
      const auto code = code_of(first + static_cast<double>(k));
      out.ranges.push_back({code, code, number_or(doc, &(*widths)[k], out.missing) * scale});
    }
  } else if (const fonts::FontMetrics* metrics =
                 fonts::FontMetrics::for_standard_font(font.get_name("BaseFont").value_or(""))) {
    out.missing = metrics->missing_width;
    for (std::uint16_t code = 32; code < 256; ++code) out.ranges.push_back({code, code, double(metrics->code_width(code))});
  }
  // CodeWidths::width needs this order. The sort is stable so that, among ranges with the same
  // first code, the one read last stays last and is the one the lookup picks.
  std::stable_sort(out.ranges.begin(), out.ranges.end(),
                   [](const CodeWidths::Range& a, const CodeWidths::Range& b) { return a.first < b.first; });
  return out;
}

std::shared_ptr<const ToUnicodeCMap> read_to_unicode(
    const Document& doc, const PdfObject& font,
    std::map<ObjectId, std::shared_ptr<const ToUnicodeCMap>>& cmaps) {
  if (graphics::names_identity_to_unicode(doc, font)) {
    auto identity = std::make_shared<ToUnicodeCMap>();
    // Maps each code from 1 to itself. Code 0 has no text, and codes in the surrogate range are
    // refused on lookup.
    identity->ranges.push_back({1, 0xFFFF, 1});
    identity->index_ranges();
    return identity;
  }
  const PdfObject* to_unicode = font.get("ToUnicode");
  std::optional<ObjectId> cmap_id = to_unicode ? to_unicode->reference_if() : std::nullopt;
  if (cmap_id)
    if (auto it = cmaps.find(*cmap_id); it != cmaps.end()) return it->second;
  const PdfObject* stream = lookup_once(doc, to_unicode);
  if (!stream || !stream->is_stream()) return nullptr;
  std::shared_ptr<const ToUnicodeCMap> map;
  Bytes data = doc.decompress_stream(*stream);
  if (!data.empty()) map = std::make_shared<const ToUnicodeCMap>(ToUnicodeCMap::parse(data));
  // An empty stream is remembered as null, so other fonts that refer to it don't decompress it
  // again.
  if (cmap_id) cmaps[*cmap_id] = map;
  return map;
}

// Identity codes are the CIDs themselves, so the collection named by the
// descendant's /CIDSystemInfo says which characters they are.
std::shared_ptr<const CidToUnicode> collection_table(const Document& doc, const PdfObject& font) {
  const PdfObject* encoding = lookup_once(doc, font.get("Encoding"));
  const std::string* name = encoding ? encoding->name_if() : nullptr;
  // Under other encodings a code need not equal the CID, so the table could not be indexed by it.
  // Any missing link from here on gives null, and decode_with_font then reads the bytes as a plain
  // PDF string.
  if (!name || (*name != "Identity-H" && *name != "Identity-V")) return nullptr;
  const PdfObject::Array* descendants = array_of(doc, font.get("DescendantFonts"));
  const PdfObject* cid_font =
      descendants && !descendants->empty() ? lookup_once(doc, &descendants->front()) : nullptr;
  if (!cid_font || !cid_font->dict_if()) return nullptr;
  const PdfObject* info = lookup_once(doc, cid_font->get("CIDSystemInfo"));
  if (!info || !info->dict_if()) return nullptr;
  const PdfObject* ordering = lookup_once(doc, info->get("Ordering"));
  const std::string* text = ordering ? ordering->string_if() : nullptr;
  return text ? CidToUnicode::for_ordering(utf8_lossy(*text)) : nullptr;
}

FontInfo read_font(const Document& doc, const PdfObject& font,
                   std::map<ObjectId, std::shared_ptr<const ToUnicodeCMap>>& cmaps) {
  FontInfo info;
  if (!font.dict_if()) return info;
  info.is_type0 = font.get_name("Subtype") == "Type0";
  info.widths = read_widths(doc, font, info.is_type0);
  // Only a starting point: a table named by /Encoding below replaces it, while an unknown name
  // leaves it in place.
  if (auto base_font = font.get_name("BaseFont")) info.base_encoding = encodings::builtin_encoding_for_base_font(*base_font);

  if (const PdfObject* encoding = lookup_once(doc, font.get("Encoding"))) {
    if (const auto* name = encoding->name_if()) {
      if (const auto* table = encodings::base_encoding_by_name(*name)) info.base_encoding = table;
    } else if (encoding->dict_if()) {
      if (auto base = encoding->get_name("BaseEncoding"))
        if (const auto* table = encodings::base_encoding_by_name(*base)) info.base_encoding = table;
      if (const auto* differences = encoding->get("Differences"); differences && differences->is_array())
        parse_differences(differences->as_array(), info.differences);
      // Reached with neither a known /BaseEncoding nor a built-in table, so that codes outside
      // /Differences still go through glyph names instead of being taken as code points.
      if (!info.base_encoding) info.base_encoding = &encodings::STANDARD_ENCODING;
    }
  } else if (!info.base_encoding && !info.is_type0) {
    info.differences = program_encoding(doc, font);
  }

  info.to_unicode = read_to_unicode(doc, font, cmaps);
  if (info.is_type0 && !info.to_unicode) info.cid_to_unicode = collection_table(doc, font);
  return info;
}

}  // namespace

FontMap build_font_map(const Document& doc, const PdfObject& page) {
  FontMap map;
  if (!page.dict_if()) return map;
  const PdfObject* resources = lookup_once(doc, page.get("Resources"));
  if (!resources || !resources->dict_if()) return map;
  const PdfObject* fonts = lookup_once(doc, resources->get("Font"));
  if (!fonts || !fonts->dict_if()) return map;

  // Several names may designate one font object; it is read once.
  std::map<ObjectId, std::shared_ptr<const FontInfo>> by_id;
  // Shared by all fonts of the page, so different font objects that refer to one ToUnicode stream
  // parse it once.
  std::map<ObjectId, std::shared_ptr<const ToUnicodeCMap>> cmaps;
  for (const auto& entry : *fonts->dict_if()) {
    auto id = entry.value.reference_if();
    if (id) {
      if (auto it = by_id.find(*id); it != by_id.end()) {
        map[entry.key] = it->second;
        continue;
      }
    }
    const PdfObject* font = lookup_once(doc, &entry.value);
    // A reference that leads nowhere leaves its name out of the map, whereas an object that is not
    // a dictionary gets a default FontInfo.
    if (!font) continue;
    auto info = std::make_shared<const FontInfo>(read_font(doc, *font, cmaps));
    if (id) by_id[*id] = info;
    map[entry.key] = std::move(info);
  }
  return map;
}

// ---- strings ----

std::string decode_with_font(std::string_view bytes, const FontInfo* font, std::size_t max_bytes) {
  if (!font || (font->is_type0 && !font->to_unicode && !font->cid_to_unicode)) return decode_pdf_text(bytes);
  std::string out;
  if (!font->is_type0) {
    for (char c : bytes) {
      // Tested before each code, so the result may pass max_bytes by the text of one code, but
      // that text is never cut inside a character.
      if (out.size() >= max_bytes) break;
      out += font->decode_byte(static_cast<std::uint8_t>(c));
    }
    return out;
  }
  for (std::size_t i = 0; i < bytes.size() && out.size() < max_bytes; i += 2) {
    auto code = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]));
    // Codes are two bytes, high byte first: 01 02 is 0x0102. An odd last byte stands as a code by
    // itself.
    if (i + 1 < bytes.size()) code = static_cast<std::uint16_t>(code << 8 | static_cast<unsigned char>(bytes[i + 1]));
    if (font->to_unicode) {
      if (auto text = font->to_unicode->decode(code)) out += *text;
    } else if (auto c = font->cid_to_unicode->unicode_for_cid(code)) {
      append_utf8(out, *c);
    }
  }
  return out;
}

}  // namespace quira::text

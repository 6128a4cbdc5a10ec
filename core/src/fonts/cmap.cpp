/*
 * Reads CMap text into tables that lead from character codes to CIDs or from CIDs to Unicode, and
 * splits strings into codes. Both parsers work on one flat token list and sort their ranges by
 * start, which the binary search in range_at depends on. A predefined CMap is found by name,
 * decompressed, parsed and kept in a cache shared by the whole process. Parsing and loading by
 * name call each other for usecmap, passing a depth that bounds the recursion. A lookup then tries
 * a CMap's own entries before those of its parent.
 */
#include "fonts/cmap.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "fonts/embedded_resources.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"
#include "pdf/text_string.h"

namespace quira {

namespace {

using glyphmap::CmapToken;
using Kind = CmapToken::Kind;

// usecmap is followed from depths 0 to 3, so a chain (or a cycle) of
// parents ends after four levels.
constexpr unsigned kMaxUseCmapDepth = 3;

bool is_blank(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_delimiter(std::uint8_t c) {
  return is_blank(c) || c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' ||
         c == ']' || c == '{' || c == '}';
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole word must be a number that fits 64 bits, so 12ab and 1.5 remain words. The plus sign
// is stripped by hand because from_chars accepts only a minus.
std::optional<std::int64_t> parse_int(std::string_view word) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  if (word.empty() || word == "-") return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Reads up to four bytes, high byte first, so the bytes 81 40 give 0x8140; further bytes are
// ignored and an empty string gives 0.
std::uint32_t code_of(const std::string& hex_bytes) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < hex_bytes.size() && i < 4; ++i) code = (code << 8) | static_cast<std::uint8_t>(hex_bytes[i]);
  return code;
}

// Negative numbers become CID 0.
std::uint32_t cid_of(std::int64_t value) { return value > 0 ? static_cast<std::uint32_t>(value) : 0; }

// Includes the bounds test, so the parsers can look several tokens ahead near the end of the list.
bool is_kind(const std::vector<CmapToken>& t, std::size_t i, Kind k) { return i < t.size() && t[i].kind == k; }

bool ends_vertical(std::string_view name) { return name == "V" || name.ends_with("-V"); }

bool names_unicode(std::string_view name) {
  return name.find("UCS2") != std::string_view::npos || name.find("UTF16") != std::string_view::npos;
}

// The byte count is taken from the low bound, so both lists must have the same length.
Codespace space(std::initializer_list<std::uint8_t> low, std::initializer_list<std::uint8_t> high) {
  Codespace c;
  std::copy(low.begin(), low.end(), c.low.begin());
  std::copy(high.begin(), high.end(), c.high.begin());
  c.num_bytes = static_cast<std::uint8_t>(low.size());
  return c;
}

Codespace two_byte_space() { return space({0x00, 0x00}, {0xFF, 0xFF}); }

// An identity CMap whose codespaces follow the encoding family in the name.
CMap fallback_identity(std::string_view name) {
  // The identity map supplies two-byte codespaces, which stay in force for Unicode names and for
  // names no branch below recognises. Codes map to themselves as CIDs in every case; the branches
  // change just how strings are split or the Unicode flag.
  CMap cmap = CMap::identity(ends_vertical(name) ? 1 : 0);
  auto has = [&](std::string_view part) { return name.find(part) != std::string_view::npos; };
  if (names_unicode(name)) {
    cmap.is_unicode = true;
  } else if (has("RKSJ")) {
    // Single bytes and lead bytes do not overlap: 41 is a code by itself, while 82 starts a
    // two-byte code such as 82 A0.
    cmap.codespaces = {space({0x00}, {0x80}), space({0x81, 0x40}, {0x9F, 0xFC}), space({0xA0}, {0xDF}),
                       space({0xE0, 0x40}, {0xFC, 0xFC}), space({0xFD}, {0xFF})};
  } else if (has("EUC")) {
    cmap.codespaces = {space({0x00}, {0x80}), space({0x8E, 0xA0}, {0x8E, 0xDF}), space({0xA1, 0xA1}, {0xFE, 0xFE})};
  } else if (has("B5") || has("GBK") || has("GB-EUC")) {
    cmap.codespaces = {space({0x00}, {0x80}), space({0x81, 0x40}, {0xFE, 0xFE})};
  } else if (has("KSC")) {
    cmap.codespaces = {space({0x00}, {0x80}), space({0x81, 0x41}, {0xFE, 0xFE})};
  }
  return cmap;
}

// Values are shared and const, so one that was found stays valid after the lock is released, even
// if its entry is replaced. Lookup and insertion lock separately: two threads that miss together
// both build the value, and the later insertion stays.
template <class Value>
class ProcessCache {
 public:
  std::shared_ptr<const Value> find(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(key));
    return it == entries_.end() ? nullptr : it->second;
  }
  void insert(std::string_view key, std::shared_ptr<const Value> value) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(key), std::move(value));
  }

 private:
  // Guards entries_; both methods hold it for their whole access.
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Value>> entries_;
};

// The local static is created on the first call, and the language makes that initialisation
// thread-safe.
ProcessCache<CMap>& bundled_cmap_cache() {
  static ProcessCache<CMap> cache;
  return cache;
}

ProcessCache<CidToUnicode>& cid_to_unicode_cache() {
  static ProcessCache<CidToUnicode> cache;
  return cache;
}

// Last range whose start is at most the key; nullptr when none.
const CidRange* range_at(const std::vector<CidRange>& ranges, std::uint32_t key) {
  // Needs ranges sorted by start. The end is left to the caller: with 10 to 20 and 30 to 40, key
  // 25 returns the first range, which the caller must then reject.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), key,
                             [](std::uint32_t k, const CidRange& r) { return k < r.start; });
  return it == ranges.begin() ? nullptr : &*std::prev(it);
}

}  // namespace

namespace glyphmap {

// Brackets, braces and parentheses are dropped, so the parsers see a flat sequence and the content
// of a literal string appears as ordinary words or numbers.
std::vector<CmapToken> cmap_tokens(ByteView text) {
  std::vector<CmapToken> tokens;
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto run_end = [&](std::size_t from) {
    while (from < n && !is_delimiter(text[from])) ++from;
    return from;
  };
  while (i < n) {
    std::uint8_t c = text[i];
    if (is_blank(c) || c == '(' || c == ')' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}') {
      ++i;
    } else if (c == '%') {
      while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
    } else if (c == '<' && i + 1 < n && text[i + 1] == '<') {
      // The doubled bracket is tested before the single one; otherwise a dictionary opening would
      // be read as a hex string.
      i += 2;
    } else if (c == '<') {
      ++i;
      std::string bytes;
      int pending = -1;
      for (; i < n && text[i] != '>'; ++i) {
        int v = hex_value(text[i]);
        // Bytes that are not hex digits, such as spaces or line breaks inside the string, are
        // passed over without disturbing the pending digit.
        if (v < 0) continue;
        if (pending < 0) {
          pending = v;
        } else {
          bytes += static_cast<char>(pending << 4 | v);
          pending = -1;
        }
      }
      // An odd last digit is taken as the high half of a byte, so 123 gives the bytes 12 and 30.
      if (pending >= 0) bytes += static_cast<char>(pending << 4);
      // Steps over the closing bracket; an unclosed string runs to the end of the text and still
      // yields a token.
      if (i < n) ++i;
      tokens.push_back({Kind::Hex, std::move(bytes)});
    } else if (c == '/') {
      std::size_t end = run_end(i + 1);
      tokens.push_back({Kind::Name, utf8_lossy(as_chars(text.subspan(i + 1, end - i - 1)))});
      i = end;
    } else {
      // At least one byte is taken, so the loop advances.
      std::size_t end = std::max(run_end(i), i + 1);
      auto word = as_chars(text.subspan(i, end - i));
      if (auto v = parse_int(word))
        tokens.push_back({Kind::Int, {}, *v});
      else
        tokens.push_back({Kind::Word, utf8_lossy(word)});
      i = end;
    }
  }
  return tokens;
}

std::optional<Bytes> bundled_cmap_source(std::string_view name) {
  const auto* row = data::find_resource(data::builtin_cmaps(), name);
  if (!row) return std::nullopt;
  // Data that cannot be decompressed counts as absent, which sends callers down the same path as
  // an unknown name.
  try {
    return filters::decode_flate(as_bytes(row->bytes));
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// Later characters of the string are ignored. A surrogate pair is joined: D83D DE00 gives 0x10000
// + 0xF400 + 0x200, which is U+1F600. Too few bytes or an unpaired surrogate give none.
std::optional<char32_t> first_utf16be_char(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  auto unit = [&](std::size_t k) -> char32_t {
    return static_cast<std::uint8_t>(bytes[k]) << 8 | static_cast<std::uint8_t>(bytes[k + 1]);
  };
  char32_t first = unit(0);
  if (first >= 0xD800 && first <= 0xDBFF) {
    if (bytes.size() < 4) return std::nullopt;
    char32_t second = unit(2);
    if (second < 0xDC00 || second > 0xDFFF) return std::nullopt;
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }
  if (first >= 0xDC00 && first <= 0xDFFF) return std::nullopt;
  return first;
}

}  // namespace glyphmap

// ---- CMap ----

CMap CMap::identity(std::uint8_t wmode) {
  CMap cmap;
  cmap.codespaces = {two_byte_space()};
  cmap.wmode = wmode;
  // cid_for_code tests this flag before it touches the tables, which are not filled here.
  cmap.is_identity = true;
  return cmap;
}

// One pass over the tokens. Each section reads entries while their token kinds fit and leaves the
// index at the first token that does not, so a malformed entry ends its section and scanning
// resumes there. The counts written before the begin operators are not used.
CMap CMap::parse_at_depth(ByteView text, unsigned depth) {
  const auto t = glyphmap::cmap_tokens(text);
  CMap cmap;
  CMapTables tables;
  std::size_t i = 0;
  while (i < t.size()) {
    const auto& tok = t[i];
    if (tok.kind == Kind::Name && tok.text == "WMode") {
      if (is_kind(t, i + 1, Kind::Int) && t[i + 1].value == 1) cmap.wmode = 1;
      ++i;
    } else if (tok.kind == Kind::Word && tok.text == "begincodespacerange") {
      std::size_t j = i + 1;
      for (; is_kind(t, j, Kind::Hex) && is_kind(t, j + 1, Kind::Hex); j += 2) {
        const auto& low = t[j].text;
        const auto& high = t[j + 1].text;
        // A pair with unequal, empty or overlong bounds is skipped, and the loop step still moves
        // on to the next pair. Four bytes is the longest code that decode tries.
        if (low.size() != high.size() || low.empty() || low.size() > 4) continue;
        Codespace c;
        std::copy(low.begin(), low.end(), c.low.begin());
        std::copy(high.begin(), high.end(), c.high.begin());
        c.num_bytes = static_cast<std::uint8_t>(low.size());
        cmap.codespaces.push_back(c);
      }
      i = j;
    } else if (tok.kind == Kind::Word && tok.text == "begincidrange") {
      std::size_t j = i + 1;
      for (; is_kind(t, j, Kind::Hex) && is_kind(t, j + 1, Kind::Hex) && is_kind(t, j + 2, Kind::Int); j += 3)
        tables.ranges.push_back({code_of(t[j].text), code_of(t[j + 1].text), cid_of(t[j + 2].value)});
      i = j;
    } else if (tok.kind == Kind::Word && tok.text == "begincidchar") {
      std::size_t j = i + 1;
      // A code listed more than once keeps its last CID.
      for (; is_kind(t, j, Kind::Hex) && is_kind(t, j + 1, Kind::Int); j += 2)
        tables.singles[code_of(t[j].text)] = cid_of(t[j + 1].value);
      i = j;
    } else if (tok.kind == Kind::Word && tok.text == "usecmap") {
      // The parent's name is the token just before the operator; without a name there, usecmap is
      // passed over.
      if (i > 0 && t[i - 1].kind == Kind::Name && depth <= kMaxUseCmapDepth) {
        auto parent = std::make_shared<const CMap>(predefined_at_depth(t[i - 1].text, depth + 1));
        // The codespaces are copied because decode looks at this CMap's own list, whereas CIDs are
        // found by walking the parent chain.
        cmap.codespaces.insert(cmap.codespaces.end(), parent->codespaces.begin(), parent->codespaces.end());
        // A vertical parent makes the child vertical, and the child cannot switch that off.
        cmap.wmode |= parent->wmode;
        cmap.is_unicode |= parent->is_unicode;
        cmap.parent = std::move(parent);
      }
      ++i;
    } else {
      ++i;
    }
  }
  if (cmap.codespaces.empty()) cmap.codespaces = {two_byte_space()};
  // A CMap without mappings passes codes through as CIDs. One that has a parent must not be marked
  // so, because the lookup stops at an identity map and would not reach the parent.
  if (tables.singles.empty() && tables.ranges.empty() && !cmap.parent) {
    cmap.is_identity = true;
  } else {
    // Sorted for range_at. The sort is stable, so of several ranges with the same start the last
    // one in the text is the one found.
    std::stable_sort(tables.ranges.begin(), tables.ranges.end(),
                     [](const CidRange& a, const CidRange& b) { return a.start < b.start; });
  }
  cmap.tables = std::make_shared<const CMapTables>(std::move(tables));
  return cmap;
}

CMap CMap::predefined_at_depth(std::string_view name, unsigned depth) {
  if (name == "Identity" || name.starts_with("Identity-")) return identity(ends_vertical(name) ? 1 : 0);
  auto& cache = bundled_cmap_cache();
  if (auto hit = cache.find(name)) return *hit;
  auto source = glyphmap::bundled_cmap_source(name);
  // The fallback is rebuilt on each call, since it is returned before the cache insertion.
  if (!source) return fallback_identity(name);
  CMap cmap = parse_at_depth(*source, depth);
  // The name can add the vertical and Unicode flags to what the text declared. Both are set before
  // the insertion, so cached copies carry them.
  if (ends_vertical(name)) cmap.wmode = 1;
  if (names_unicode(name)) cmap.is_unicode = true;
  cache.insert(name, std::make_shared<const CMap>(cmap));
  return cmap;
}

// Tries the shortest code length first and accepts the first codespace that holds the bytes. Every
// code consumes at least one byte, so the input size is enough to reserve.
std::vector<CMap::Code> CMap::decode(ByteView bytes) const {
  std::vector<Code> codes;
  codes.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t remaining = bytes.size() - pos;
    std::size_t length = 0;
    if (codespaces.empty()) length = 1;
    for (std::size_t n = 1; n <= 4 && length == 0 && n <= remaining; ++n) {
      for (const auto& cs : codespaces) {
        if (cs.num_bytes != n) continue;
        bool inside = true;
        // Each byte is compared with the bounds at its own position, not as one number: a space
        // from 81 40 to 9F FC excludes 82 30, although 0x8230 lies between the two ends.
        for (std::size_t k = 0; k < n && inside; ++k)
          inside = bytes[pos + k] >= cs.low[k] && bytes[pos + k] <= cs.high[k];
        if (inside) {
          length = n;
          break;
        }
      }
    }
    // With no full match, the first codespace that admits the lead byte sets the length, so an
    // invalid 82 30 is consumed as a pair and 30 is not misread as a character. If no codespace
    // admits it, the shortest length is used.
    if (length == 0) {
      auto first = std::find_if(codespaces.begin(), codespaces.end(), [&](const Codespace& cs) {
        return bytes[pos] >= cs.low[0] && bytes[pos] <= cs.high[0];
      });
      if (first != codespaces.end()) {
        length = first->num_bytes;
      } else {
        length = std::min_element(codespaces.begin(), codespaces.end(), [](const Codespace& a, const Codespace& b) {
                   return a.num_bytes < b.num_bytes;
                 })->num_bytes;
      }
    }
    // A string that ends inside a code yields a shorter last code, recorded with its actual
    // length.
    length = std::min(length, remaining);
    std::uint32_t code = 0;
    for (std::size_t k = 0; k < length; ++k) code = code << 8 | bytes[pos + k];
    codes.push_back({code, static_cast<std::uint8_t>(length)});
    pos += length;
  }
  return codes;
}

// A single entry wins over a range and a child over its parent; a code found nowhere gives CID 0.
std::uint32_t CMap::cid_for_code(std::uint32_t code) const {
  for (const CMap* cmap = this; cmap; cmap = cmap->parent.get()) {
    if (cmap->is_identity) return code;
    if (auto it = cmap->tables->singles.find(code); it != cmap->tables->singles.end()) return it->second;
    // A range from 0x8140 with first CID 633 maps 0x8145 to 638. A code past the range's end goes
    // on to the parent.
    if (const auto* r = range_at(cmap->tables->ranges, code); r && code <= r->end) return r->first + (code - r->start);
  }
  return 0;
}

// ---- CidToUnicode ----

CidToUnicode CidToUnicode::parse(ByteView text) {
  const auto t = glyphmap::cmap_tokens(text);
  CidToUnicode table;
  // Targets of U+FFFD are dropped, so the lookup reports no character instead of the replacement
  // character.
  auto usable = [](std::optional<char32_t> c) { return c && *c != 0xFFFD; };
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i].kind == Kind::Word && t[i].text == "beginbfchar") {
      std::size_t j = i + 1;
      for (; is_kind(t, j, Kind::Hex) && is_kind(t, j + 1, Kind::Hex); j += 2) {
        auto c = glyphmap::first_utf16be_char(t[j + 1].text);
        if (usable(c)) table.singles[code_of(t[j].text)] = *c;
      }
      i = j;
    } else if (t[i].kind == Kind::Word && t[i].text == "beginbfrange") {
      std::size_t j = i + 1;
      for (; is_kind(t, j, Kind::Hex) && is_kind(t, j + 1, Kind::Hex) && is_kind(t, j + 2, Kind::Hex); j += 3) {
        auto c = glyphmap::first_utf16be_char(t[j + 2].text);
        // The range type is shared with CMap, but here start and end are CIDs and first is a
        // Unicode scalar.
        if (usable(c)) table.ranges.push_back({code_of(t[j].text), code_of(t[j + 1].text), static_cast<std::uint32_t>(*c)});
      }
      i = j;
    } else {
      ++i;
    }
  }
  std::stable_sort(table.ranges.begin(), table.ranges.end(),
                   [](const CidRange& a, const CidRange& b) { return a.start < b.start; });
  return table;
}

// Returns null for an ordering that is not in the list or whose resource cannot be loaded.
// Failures are not cached; a loaded table is shared by later calls.
std::shared_ptr<const CidToUnicode> CidToUnicode::for_ordering(std::string_view ordering) {
  static constexpr std::string_view kServed[] = {"Japan1", "GB1", "CNS1", "Korea1", "KR"};
  if (std::find(std::begin(kServed), std::end(kServed), ordering) == std::end(kServed)) return nullptr;
  auto& cache = cid_to_unicode_cache();
  if (auto hit = cache.find(ordering)) return hit;
  auto source = glyphmap::bundled_cmap_source("Adobe-" + std::string(ordering) + "-UCS2");
  if (!source) return nullptr;
  auto table = std::make_shared<const CidToUnicode>(parse(*source));
  cache.insert(ordering, table);
  return table;
}

std::optional<char32_t> CidToUnicode::unicode_for_cid(std::uint32_t cid) const {
  if (auto it = singles.find(cid); it != singles.end()) return it->second;
  const auto* r = range_at(ranges, cid);
  if (!r || cid > r->end) return std::nullopt;
  // Added in 64 bits, so a large offset cannot wrap round to a small value that passes the check
  // below.
  std::uint64_t scalar = std::uint64_t{r->first} + (cid - r->start);
  // A range can run into the surrogates or past the last code point: one that starts at U+D7FF has
  // no character for its second CID.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(scalar);
}

}  // namespace quira

/*
 * Parses a CFF font program into what is needed to find its glyphs and their outlines:
 * charstrings, subroutines, widths, and maps from CIDs, names, codes and Unicode values to glyph
 * indices. CffFont::parse reads the leading INDEXes in sequence, then follows the offsets in the
 * top DICT, with a function in namespace cff for each structure. Charstrings and subroutines are
 * kept as byte ranges into font.data, the font's own copy, and mean nothing against another
 * buffer. Damage to an essential table gives no font, while a bad Private DICT, FDSelect or
 * encoding costs only what it would have supplied.
 */
#include "fonts/cff.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "fonts/encodings.h"
#include "fonts/glyph_names.h"
#include "fonts/truetype_bytes.h"
#include "pdf/text_string.h"

namespace quira::fonts {

using sfnt::fits;
using sfnt::u16;

namespace {

using Span = std::span<const std::uint8_t>;

// A sum that would wrap to a small, plausible offset sticks at the maximum instead, which no
// buffer reaches.
std::size_t saturating_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}
// A DICT number as an offset or count: NaN and negatives give 0, huge values
// saturate (and then fail every bounds check).
std::size_t to_size(double v) {
  // Every ordered comparison with NaN is false, so the negated form catches it, where v <= 0 would
  // let it through to the cast.
  if (!(v > 0)) return 0;
  // Converting a double beyond the integer's range is undefined, so large values and infinity are
  // caught before the cast.
  if (v >= 9.0e18) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

constexpr int kOpCharset = 15;
constexpr int kOpEncoding = 16;
constexpr int kOpCharStrings = 17;
constexpr int kOpPrivate = 18;
constexpr int kOpSubrs = 19;
constexpr int kOpDefaultWidthX = 20;
constexpr int kOpNominalWidthX = 21;
// Operators of two bytes, 12 and a second one, are keyed as 12 * 256 plus the second: 12 7 becomes
// 3079. That keeps them apart from the one-byte operators up to 21.
constexpr int kOpFontMatrix = 3072 + 7;
constexpr int kOpRos = 3072 + 30;
constexpr int kOpFdArray = 3072 + 36;
constexpr int kOpFdSelect = 3072 + 37;

// The whole text must be a number: "1.2.3" stops after "1.2" and reads as 0, so one bad operand
// does not end the DICT.
double read_real(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

namespace cff {

// An INDEX holds a count, an offset size, count + 1 offsets and the objects' bytes. Offsets must
// not decrease or leave the data, so each returned range lies within it; a single bad offset
// refuses the whole INDEX. The end tells the caller where the next structure starts.
std::optional<Index> read_index(Span data, std::size_t at) {
  if (!fits(data.size(), at, 2)) return std::nullopt;
  std::size_t count = u16(data, at);
  Index index;
  // An empty INDEX consists of its two count bytes alone, without offset size or offsets.
  if (count == 0) {
    index.end = at + 2;
    return index;
  }
  if (!fits(data.size(), at + 2, 1)) return std::nullopt;
  std::size_t off_size = data[at + 2];
  if (off_size < 1 || off_size > 4) return std::nullopt;
  std::size_t offsets_at = at + 3;
  if (!fits(data.size(), offsets_at, (count + 1) * off_size)) return std::nullopt;
  auto offset = [&](std::size_t i) {
    std::size_t v = 0;
    for (std::size_t k = 0; k < off_size; ++k) v = (v << 8) | data[offsets_at + i * off_size + k];
    return v;
  };
  // Offsets count from 1, so base is the byte before the first object. With at = 0 and one-byte
  // offsets 1, 4 and 6, base is 2 + 3 = 5, the items are bytes 6 up to 9 and 9 up to 11, and end
  // is 11.
  std::size_t base = at + 2 + (count + 1) * off_size;
  index.items.reserve(count);
  std::size_t previous = offset(0);
  for (std::size_t i = 1; i <= count; ++i) {
    std::size_t next = offset(i);
    if (next < previous || !fits(data.size(), base + previous, next - previous)) return std::nullopt;
    index.items.push_back({base + previous, base + next});
    previous = next;
  }
  index.end = base + previous;
  return index;
}

// Operands precede their operator in a DICT, so numbers pile up until an operator takes them all.
// A repeated operator replaces the earlier entry, and data cut off within a number ends the parse
// with the entries found so far.
Dict parse_dict(Span data, ByteRange range) {
  Dict dict;
  std::vector<double> operands;
  std::size_t end = std::min(range.end, data.size());
  std::size_t p = range.start;
  while (p < end) {
    std::uint8_t b = data[p++];
    if (b <= 21 && b != 12) {
      dict[b] = std::move(operands);
      // A moved-from vector has unspecified contents, so it is emptied before the next operands
      // arrive.
      operands.clear();
    } else if (b == 12) {
      if (p >= end) break;
      dict[3072 + data[p++]] = std::move(operands);
      operands.clear();
    } else if (b == 28) {
      if (p + 2 > end) break;
      // The cast restores the sign: FF FE is 65534 as read and -2 as stored.
      operands.push_back(static_cast<std::int16_t>((data[p] << 8) | data[p + 1]));
      p += 2;
    } else if (b == 29) {
      if (p + 4 > end) break;
      std::uint32_t v = (std::uint32_t{data[p]} << 24) | (std::uint32_t{data[p + 1]} << 16) |
                        (std::uint32_t{data[p + 2]} << 8) | data[p + 3];
      operands.push_back(static_cast<std::int32_t>(v));
      p += 4;
    } else if (b == 30) {
      std::string text;
      bool ended = false;
      while (p < end && !ended) {
        std::uint8_t byte = data[p++];
        // Two digits to a byte, the high one first, until F ends the number: 3A 5F spells "3.5".
        for (int nibble : {byte >> 4, byte & 0xF}) {
          if (nibble <= 9) {
            text += static_cast<char>('0' + nibble);
          } else if (nibble == 0xA) {
            text += '.';
          } else if (nibble == 0xB) {
            text += 'E';
          } else if (nibble == 0xC) {
            text += "E-";
          } else if (nibble == 0xE) {
            text += '-';
          } else if (nibble == 0xF) {
            ended = true;
            break;
          }
        }
      }
      if (!ended) break;
      operands.push_back(read_real(text));
    } else if (b >= 32 && b <= 246) {
      // One byte covers -107 to 107, with 139 standing for 0.
      operands.push_back(b - 139);
    } else if (b >= 247 && b <= 250) {
      if (p >= end) break;
      // Two bytes continue from there, covering 108 to 1131: 248 followed by 10 gives 256 + 10 +
      // 108 = 374.
      operands.push_back((b - 247) * 256 + data[p++] + 108);
    } else if (b >= 251 && b <= 254) {
      if (p >= end) break;
      // The mirror image, -108 to -1131: 252 followed by 10 gives -374.
      operands.push_back(-(b - 251) * 256 - data[p++] - 108);
    }
    // 22 to 27, 31 and 255 are reserved and skipped.
  }
  return dict;
}

// Takes the operand nearest the operator. A missing key and an operator without operands both give
// none, while a negative number gives 0.
std::optional<std::size_t> dict_int(const Dict& dict, int key) {
  auto it = dict.find(key);
  if (it == dict.end() || it->second.empty()) return std::nullopt;
  return to_size(it->second.back());
}

namespace {
double dict_last_or_zero(const Dict& dict, int key) {
  auto it = dict.find(key);
  return it == dict.end() || it->second.empty() ? 0.0 : it->second.back();
}
}  // namespace

// The owner is the top DICT of a plain font or one font DICT of a CID font; its Private entry
// holds a size, then an offset. Any failure returns what has been gathered so far instead of
// failing the font.
PrivateInfo parse_private(Span data, const Dict& owner) {
  PrivateInfo info;
  auto it = owner.find(kOpPrivate);
  if (it == owner.end() || it->second.size() < 2) return info;
  std::size_t size = to_size(it->second[0]);
  std::size_t offset = to_size(it->second[1]);
  if (!fits(data.size(), offset, size)) return info;
  Dict priv = parse_dict(data, {offset, offset + size});
  info.default_width = dict_last_or_zero(priv, kOpDefaultWidthX);
  info.nominal_width = dict_last_or_zero(priv, kOpNominalWidthX);
  auto subrs = priv.find(kOpSubrs);
  // Subrs counts from the start of the Private DICT, not of the font, hence the added offset.
  if (subrs != priv.end() && !subrs->second.empty() && subrs->second.back() > 0) {
    if (auto index = read_index(data, saturating_add(offset, to_size(subrs->second.back()))))
      info.subrs = std::move(index->items);
  }
  return info;
}

// The result holds one value for each glyph: string ids in a plain font, CIDs in a CID font. Glyph
// 0 is not stored in the table and keeps 0, so the formats below start at glyph 1.
std::optional<std::vector<std::uint16_t>> parse_charset(Span data, std::size_t at, std::size_t num_glyphs) {
  std::vector<std::uint16_t> charset(num_glyphs, 0);
  if (num_glyphs < 2) return charset;
  if (at <= 2) {
    for (std::size_t i = 0; i < num_glyphs; ++i) charset[i] = static_cast<std::uint16_t>(std::min<std::size_t>(i, 65535));
    return charset;
  }
  if (at >= data.size()) return std::nullopt;
  std::uint8_t format = data[at];
  std::size_t p = at + 1;
  if (format == 0) {
    if (!fits(data.size(), p, 2 * (num_glyphs - 1))) return std::nullopt;
    for (std::size_t gid = 1; gid < num_glyphs; ++gid) charset[gid] = u16(data, p + 2 * (gid - 1));
    return charset;
  }
  if (format != 1 && format != 2) return std::nullopt;
  std::size_t left_size = format == 1 ? 1 : 2;
  std::size_t gid = 1;
  while (gid < num_glyphs) {
    if (!fits(data.size(), p, 2 + left_size)) return std::nullopt;
    std::size_t first = u16(data, p);
    std::size_t n_left = format == 1 ? data[p + 2] : u16(data, p + 2);
    p += 2 + left_size;
    // n_left counts the values after the first, hence the <=: first 10 with n_left 3 covers 10,
    // 11, 12 and 13. Each range fills at least one glyph, so the outer loop ends, and a range
    // running past the last glyph is cut there.
    for (std::size_t k = 0; k <= n_left && gid < num_glyphs; ++k)
      charset[gid++] = static_cast<std::uint16_t>(std::min<std::size_t>(first + k, 65535));
  }
  return charset;
}

// Expands either format to one font DICT index for each glyph. When it returns none,
// CffFont::fd_index falls back to DICT 0.
std::optional<std::vector<std::uint8_t>> parse_fd_select(Span data, std::size_t at, std::size_t num_glyphs) {
  if (at == 0 || at >= data.size()) return std::nullopt;
  std::uint8_t format = data[at];
  if (format == 0) {
    if (!fits(data.size(), at + 1, num_glyphs)) return std::nullopt;
    auto first = data.begin() + static_cast<std::ptrdiff_t>(at + 1);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(num_glyphs));
  }
  if (format != 3) return std::nullopt;
  if (!fits(data.size(), at + 1, 2)) return std::nullopt;
  std::size_t ranges = u16(data, at + 1);
  std::size_t records = at + 3;
  // A record takes 3 bytes, and the 2 extra ones are the sentinel that closes the last range. With
  // both checked here, reading the start of record r + 1 stays within the data even for the last
  // r.
  if (!fits(data.size(), records, 3 * ranges + 2)) return std::nullopt;
  // Glyphs that no range covers stay with font DICT 0.
  std::vector<std::uint8_t> select(num_glyphs, 0);
  for (std::size_t r = 0; r < ranges; ++r) {
    std::size_t first = u16(data, records + 3 * r);
    std::uint8_t fd = data[records + 3 * r + 2];
    std::size_t next = u16(data, records + 3 * (r + 1));  // the next range's first, or the sentinel
    for (std::size_t gid = first; gid < next && gid < num_glyphs; ++gid) select[gid] = fd;
  }
  return select;
}

// Adds to code_to_gid in place, so mappings read before a cut-off remain. Codes are listed in
// glyph order from glyph 1, since glyph 0 has none.
void parse_custom_encoding(Span data, std::size_t at, std::size_t num_glyphs,
                           const std::map<std::uint16_t, std::uint16_t>& sid_to_gid,
                           std::map<std::uint8_t, std::uint16_t>& code_to_gid) {
  if (!fits(data.size(), at, 2)) return;
  // The low seven bits give the format and the top bit announces supplements: 0x81 is format 1
  // with supplements.
  std::uint8_t format = data[at] & 0x7F;
  bool supplements = (data[at] & 0x80) != 0;
  std::size_t count = data[at + 1];
  std::size_t sups_at = 0;
  if (format == 0) {
    for (std::size_t i = 0; i < count && i + 1 < num_glyphs; ++i) {
      if (at + 2 + i >= data.size()) continue;
      code_to_gid[data[at + 2 + i]] = static_cast<std::uint16_t>(i + 1);
    }
    sups_at = at + 2 + count;
  } else if (format == 1) {
    std::size_t gid = 1;
    for (std::size_t r = 0; r < count; ++r) {
      std::size_t p = at + 2 + 2 * r;
      if (!fits(data.size(), p, 2)) return;
      std::size_t first = data[p], n_left = data[p + 1];
      // First 65 with n_left 2 gives the codes 65, 66 and 67 to the next three glyphs.
      for (std::size_t code = first; code <= first + n_left && code <= 255 && gid < num_glyphs; ++code)
        code_to_gid[static_cast<std::uint8_t>(code)] = static_cast<std::uint16_t>(gid++);
    }
    sups_at = at + 2 + 2 * count;
  } else {
    return;
  }
  if (!supplements || sups_at >= data.size()) return;
  std::size_t n_sups = data[sups_at];
  if (n_sups == 0 || sid_to_gid.empty()) return;
  // A supplement gives a glyph another code, naming it by string id rather than by index. It comes
  // last and so overrides an earlier mapping of the same code. The bound is the last of the
  // entry's three bytes.
  for (std::size_t i = 0; i < n_sups && sups_at + 3 * i + 3 < data.size(); ++i) {
    std::uint8_t code = data[sups_at + 1 + 3 * i];
    auto it = sid_to_gid.find(u16(data, sups_at + 2 + 3 * i));
    if (it != sid_to_gid.end()) code_to_gid[code] = it->second;
  }
}

// Joins the standard encoding's glyph names with the standard strings, once, on the first call;
// C++ runs such an initialiser a single time even when threads race for it. A 0 marks a code
// without a name or without a matching string.
const std::array<std::uint16_t, 256>& standard_encoding_sids() {
  static const std::array<std::uint16_t, 256> table = [] {
    std::map<std::string_view, std::uint16_t> sid_of;
    for (std::size_t sid = 0; sid < CFF_STANDARD_STRINGS.size(); ++sid)
      sid_of.emplace(CFF_STANDARD_STRINGS[sid], static_cast<std::uint16_t>(sid));
    std::array<std::uint16_t, 256> sids{};
    for (std::size_t code = 0; code < 256; ++code) {
      std::string_view name = encodings::STANDARD_ENCODING[code];
      if (name.empty()) continue;
      if (auto it = sid_of.find(name); it != sid_of.end()) sids[code] = it->second;
    }
    return sids;
  }();
  return table;
}

// String ids continue from the standard strings into the font's own String INDEX: CFF has 391
// standard ones, so id 393 is item 2 there. The strings must have been read from this same data,
// since their ranges point into it.
std::optional<std::string> sid_name(Span data, const Index& strings, std::uint16_t sid) {
  if (sid < CFF_STANDARD_STRINGS.size()) return std::string(CFF_STANDARD_STRINGS[sid]);
  std::size_t i = sid - CFF_STANDARD_STRINGS.size();
  if (i >= strings.items.size()) return std::nullopt;
  const ByteRange& r = strings.items[i];
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()) + r.start, r.size()));
}

}  // namespace cff

// Clamps the recorded index so that it can be used on local_subrs and both width vectors: with two
// font DICTs, a 7 becomes 1. Counting an empty list as 1 keeps count - 1 from wrapping.
std::size_t CffFont::fd_index(std::uint16_t gid) const {
  std::size_t fd = 0;
  if (fd_select && gid < fd_select->size()) fd = (*fd_select)[gid];
  std::size_t count = local_subrs.empty() ? 1 : local_subrs.size();
  return std::min(fd, count - 1);
}

std::optional<CffFont> CffFont::parse(std::span<const std::uint8_t> bytes) {
  // The third byte is the header's size and so the position of the Name INDEX; the fourth is an
  // offset size.
  if (bytes.size() < 5 || bytes[0] != 1 || bytes[2] < 4 || bytes[3] < 1 || bytes[3] > 4) return std::nullopt;
  CffFont font;
  font.data.assign(bytes.begin(), bytes.end());
  const Span d(font.data);

  // These four INDEXes stand back to back with no stored positions, so each must be read, the
  // unused names too, to learn where the next begins.
  auto names = cff::read_index(d, bytes[2]);
  if (!names) return std::nullopt;
  auto top_dicts = cff::read_index(d, names->end);
  if (!top_dicts || top_dicts->items.empty()) return std::nullopt;
  auto strings = cff::read_index(d, top_dicts->end);
  if (!strings) return std::nullopt;
  auto globals = cff::read_index(d, strings->end);
  if (!globals) return std::nullopt;
  font.global_subrs = std::move(globals->items);
  const cff::Dict top = cff::parse_dict(d, top_dicts->items[0]);

  auto charstrings_at = cff::dict_int(top, kOpCharStrings);
  if (!charstrings_at) return std::nullopt;
  auto charstrings = cff::read_index(d, *charstrings_at);
  if (!charstrings || charstrings->items.empty()) return std::nullopt;
  font.charstrings = std::move(charstrings->items);
  const std::size_t n = font.charstrings.size();

  if (auto matrix = top.find(kOpFontMatrix); matrix != top.end() && !matrix->second.empty()) {
    // The first element scales glyph units to the em: 0.001 gives 1000 units. A value near zero is
    // passed over, which leaves the default and avoids a huge quotient.
    double a = matrix->second[0];
    if (std::fabs(a) > 1e-9) font.units_per_em = std::fabs(1.0 / a);
    if (matrix->second.size() >= 6 && std::fabs(a) > 1e-9 &&
        std::all_of(matrix->second.begin(), matrix->second.begin() + 6, [](double v) { return std::isfinite(v); }))
      std::copy(matrix->second.begin(), matrix->second.begin() + 6, font.font_matrix.begin());
  }

  // Fills the three vectors together, so one index from fd_index serves them all.
  auto add_font_dict = [&font](cff::PrivateInfo info) {
    font.local_subrs.push_back(std::move(info.subrs));
    font.default_widths.push_back(info.default_width);
    font.nominal_widths.push_back(info.nominal_width);
  };
  font.is_cid = top.count(kOpRos) != 0;
  if (font.is_cid) {
    auto fd_array_at = cff::dict_int(top, kOpFdArray);
    if (!fd_array_at) return std::nullopt;
    auto fd_array = cff::read_index(d, *fd_array_at);
    if (!fd_array) return std::nullopt;
    for (const ByteRange& entry : fd_array->items) add_font_dict(cff::parse_private(d, cff::parse_dict(d, entry)));
    // One default entry keeps index 0 usable when the array is empty.
    if (fd_array->items.empty()) add_font_dict({});
    font.fd_select = cff::parse_fd_select(d, cff::dict_int(top, kOpFdSelect).value_or(0), n);
  } else {
    add_font_dict(cff::parse_private(d, top));
  }

  auto charset = cff::parse_charset(d, cff::dict_int(top, kOpCharset).value_or(0), n);
  if (!charset) return std::nullopt;
  font.charset = std::move(*charset);

  if (font.is_cid) {
    // emplace keeps the first entry, so a CID listed twice belongs to the lower glyph. The cast
    // loses nothing, since an INDEX count has 16 bits.
    for (std::size_t gid = 0; gid < n; ++gid) font.cid_to_gid.emplace(font.charset[gid], static_cast<std::uint16_t>(gid));
    return font;
  }

  std::map<std::uint16_t, std::uint16_t> sid_to_gid;
  for (std::size_t gid = 0; gid < n; ++gid) {
    auto g = static_cast<std::uint16_t>(gid);
    sid_to_gid.emplace(font.charset[gid], g);
    auto name = cff::sid_name(d, *strings, font.charset[gid]);
    // Such a glyph keeps its string id mapping from above but gets no entry by name or by Unicode
    // value.
    if (!name || *name == ".notdef") continue;
    if (auto u = encodings::glyph_name_to_unicode(*name)) font.unicode_to_gid.emplace(*u, g);
    font.glyph_names.emplace(std::move(*name), g);
  }

  std::size_t encoding_at = cff::dict_int(top, kOpEncoding).value_or(0);
  // An offset beyond the data is treated like a missing one, and the standard encoding applies.
  if (encoding_at > 1 && encoding_at < d.size()) {
    font.has_custom_encoding = true;
    cff::parse_custom_encoding(d, encoding_at, n, sid_to_gid, font.code_to_gid);
  } else {
    const auto& sids = cff::standard_encoding_sids();
    for (std::size_t code = 0; code < 256; ++code) {
      // Skipping 0 leaves the code unmapped; otherwise it would find glyph 0, which the charset
      // lists under id 0.
      if (sids[code] == 0) continue;
      if (auto it = sid_to_gid.find(sids[code]); it != sid_to_gid.end())
        font.code_to_gid[static_cast<std::uint8_t>(code)] = it->second;
    }
  }
  return font;
}

}  // namespace quira::fonts

/*
 * Builds small sfnt, CFF and Type 1 fonts byte by byte and supplies a second opinion on what they
 * contain. The builders work from the inside out: helpers append big-endian numbers or encode
 * operands, tables and indexes are made from those, and the outer functions add the directories
 * and offsets. The fixture structs can override counts, offsets and encryption, so that malformed
 * fonts can be made too. For comparison, FreeTypeFace opens the same bytes with FreeType, and
 * contours_of brings path segments into the point lists that compare_contours matches against its
 * outlines. Real fonts come from installed packages.
 */
#include "fonts/font_program_fixtures.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fonts/glyph_names.h"
#include "support/test_support.h"

namespace quira::fonts {
// GoogleTest finds this printer through the namespace of its argument, so it has to stay in
// quira::fonts and can't move into the testing namespace below.
void PrintTo(const PathSeg& seg, std::ostream* os) {
  if (auto m = seg.move_if()) {
    *os << "M(" << m->x << "," << m->y << ")";
  } else if (auto l = seg.line_if()) {
    *os << "L(" << l->x << "," << l->y << ")";
  } else if (auto c = seg.curve_if()) {
    *os << "C(" << c->x1 << "," << c->y1 << " " << c->x2 << "," << c->y2 << " " << c->x << "," << c->y << ")";
  } else {
    *os << "Z";
  }
}
}  // namespace quira::fonts

namespace quira::fonts::testing {

// Writes the high byte first. Bits above the low 16 are dropped, so 0x12345 is stored as 23 45.
void put16(ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put32(ByteVec& out, std::uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}
ByteVec bytes_of(const std::string& s) { return ByteVec(s.begin(), s.end()); }
// The result is a new vector made from copies, so a caller may pass a vector as a part and assign
// the result back to it.
ByteVec concat(std::initializer_list<ByteVec> parts) {
  ByteVec out;
  for (const ByteVec& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- sfnt ----

ByteVec build_sfnt(const std::vector<SfntTable>& tables, std::uint32_t version) {
  // The file is a 12-byte header, a 16-byte record for each table, then the table data in the same
  // order. Data is gathered in a separate body, since the records in front of it need its offsets.
  ByteVec out;
  put32(out, version);
  put16(out, static_cast<std::uint32_t>(tables.size()));
  // The three binary search fields stay zero.
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Offsets count from the start of the file: with four tables the first one begins at 12 + 64 =
  // 76.
  std::size_t offset = 12 + 16 * tables.size();
  ByteVec body;
  for (const SfntTable& t : tables) {
    // A short tag is padded with spaces to four bytes, as the record needs.
    for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(i < t.tag.size() ? t.tag[i] : ' '));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(offset + body.size()));
    // The length is the one before padding. A 54-byte head table is recorded as 54 but takes 56 in
    // the body, which keeps the next table on a multiple of four.
    put32(out, static_cast<std::uint32_t>(t.data.size()));
    body.insert(body.end(), t.data.begin(), t.data.end());
    while (body.size() % 4) body.push_back(0);
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Fields have no names in the bytes, so their order and widths are what counts: the table is 54
// bytes long and index_to_loc_format lands at offset 50.
ByteVec head_table(std::uint16_t units_per_em, std::int16_t index_to_loc_format) {
  ByteVec h;
  put32(h, 0x00010000);
  put32(h, 0x00010000);
  put32(h, 0);
  put32(h, 0x5F0F3CF5);
  put16(h, 0);
  put16(h, units_per_em);
  for (int i = 0; i < 16; ++i) h.push_back(0);  // created, modified
  put16(h, 0);
  put16(h, 0);
  put16(h, 1000);
  put16(h, 1000);  // bbox
  put16(h, 0);
  put16(h, 8);
  put16(h, 2);
  put16(h, static_cast<std::uint16_t>(index_to_loc_format));
  put16(h, 0);
  return h;
}

ByteVec hhea_table(std::uint16_t number_of_hmetrics, std::int16_t ascender, std::int16_t descender) {
  ByteVec h;
  put32(h, 0x00010000);
  put16(h, static_cast<std::uint16_t>(ascender));
  put16(h, static_cast<std::uint16_t>(descender));
  // These 26 zero bytes follow the first 8, which puts the metric count at offset 34, in the last
  // two bytes of the table.
  for (int i = 0; i < 13; ++i) put16(h, 0);
  put16(h, number_of_hmetrics);
  return h;
}

// Version 0.5 of this table ends after the glyph count, so six bytes are complete.
ByteVec maxp_table(std::uint16_t num_glyphs) {
  ByteVec m;
  put32(m, 0x00005000);
  put16(m, num_glyphs);
  return m;
}

// Makes the four tables needed to read advance widths and leaves out outlines and character maps.
// Each glyph gets a full metric with a zero side bearing, so the glyph count also serves as the
// metric count.
ByteVec truetype_program(const std::vector<std::uint16_t>& advances, std::uint16_t upem) {
  ByteVec hmtx;
  for (auto a : advances) {
    put16(hmtx, a);
    put16(hmtx, 0);
  }
  const auto glyphs = static_cast<std::uint16_t>(advances.size());
  return build_sfnt({{"head", head_table(upem)},
                     {"hhea", hhea_table(glyphs)},
                     {"maxp", maxp_table(glyphs)},
                     {"hmtx", hmtx}});
}

ByteVec cmap_table(const std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, ByteVec>>& subtables) {
  ByteVec out;
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(subtables.size()));
  // Subtable offsets count from the start of this table: with one subtable the data begins at 4 +
  // 8 = 12. Records keep the caller's order.
  std::size_t offset = 4 + 8 * subtables.size();
  ByteVec body;
  for (const auto& [ids, data] : subtables) {
    put16(out, ids.first);
    put16(out, ids.second);
    put32(out, static_cast<std::uint32_t>(offset + body.size()));
    body.insert(body.end(), data.begin(), data.end());
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The segments are written as given, without sorting and without adding a closing segment, so a
// caller that needs one at 0xFFFF has to pass it.
ByteVec cmap_format4(const std::vector<Format4Segment>& segments) {
  const std::size_t seg_x2 = 2 * segments.size();
  ByteVec ends, starts, deltas, ranges, glyphs;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Format4Segment& s = segments[i];
    put16(ends, s.end);
    put16(starts, s.start);
    put16(deltas, static_cast<std::uint16_t>(s.delta));
    // A range offset of zero means that the glyph is the code plus the delta; otherwise the glyph
    // is looked up in the array at the end.
    if (s.glyphs.empty()) {
      put16(ranges, 0);
    } else {
      // The offset counts from its own position in the table. With two segments, the first one's
      // offset sits at 16 + 12 = 28 and the glyph array starts at 16 + 16 = 32, so the stored
      // value is 4.
      std::size_t range_at = 16 + 3 * seg_x2 + 2 * i;
      std::size_t glyphs_at = 16 + 4 * seg_x2 + glyphs.size();
      put16(ranges, static_cast<std::uint32_t>(glyphs_at - range_at));
      for (std::uint16_t g : s.glyphs) put16(glyphs, g);
    }
  }
  ByteVec out;
  put16(out, 4);
  put16(out, static_cast<std::uint32_t>(16 + 4 * seg_x2 + glyphs.size()));
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(seg_x2));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // The two zero bytes are the reserved field between the end and start codes. Together with the
  // 14-byte header they make up the 16 used in the sums above.
  out = concat({out, ends, ByteVec{0, 0}, starts, deltas, ranges, glyphs});
  return out;
}

// The length covers the 16-byte header and 12 bytes for each group. Groups are written as given,
// so their order is up to the caller.
ByteVec cmap_format12(const std::vector<std::array<std::uint32_t, 3>>& groups) {
  ByteVec out;
  put16(out, 12);
  put16(out, 0);
  put32(out, static_cast<std::uint32_t>(16 + 12 * groups.size()));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    put32(out, g[0]);
    put32(out, g[1]);
    put32(out, g[2]);
  }
  return out;
}

// ---- CFF ----

ByteVec cff_index(const std::vector<ByteVec>& items) {
  ByteVec out;
  put16(out, static_cast<std::uint32_t>(items.size()));
  // An empty index is just its two-byte count, with no offset size and no offsets.
  if (items.empty()) return out;
  // Offsets always take four bytes, so the size of an index depends on its items and not on how
  // large the offsets get. build_cff relies on this when it measures before it writes.
  out.push_back(4);
  // Offsets count from the byte before the data, so the first is 1, and there is one more offset
  // than items: items of 3 and 2 bytes give 1, 4 and 6.
  std::uint32_t offset = 1;
  put32(out, offset);
  for (const ByteVec& item : items) {
    offset += static_cast<std::uint32_t>(item.size());
    put32(out, offset);
  }
  for (const ByteVec& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// Small numbers have shorter forms, but this one takes five bytes for any value. That lets
// build_cff swap a zero for a real offset without moving anything.
ByteVec dict_int(std::int32_t v) {
  ByteVec out{29};
  put32(out, static_cast<std::uint32_t>(v));
  return out;
}

// Turns the text into half bytes with an F as the end mark, and a second F if the count is odd.
// For example -0.5 gives E, 0, A, 5, F, F, stored after the 30 as E0 A5 FF.
ByteVec dict_real(const std::string& text) {
  std::vector<int> nibbles;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      nibbles.push_back(c - '0');
    } else if (c == '.') {
      nibbles.push_back(0xA);
    } else if (c == '-') {
      nibbles.push_back(0xE);
    } else if (c == 'E' && i + 1 < text.size() && text[i + 1] == '-') {
      // The exponent sign and the E share a single half byte, so the minus is skipped and not
      // stored again.
      nibbles.push_back(0xC);
      ++i;
    } else if (c == 'E') {
      nibbles.push_back(0xB);
    }
  }
  nibbles.push_back(0xF);
  if (nibbles.size() % 2) nibbles.push_back(0xF);
  ByteVec out{30};
  for (std::size_t i = 0; i < nibbles.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>((nibbles[i] << 4) | nibbles[i + 1]));
  return out;
}

ByteVec dict_op(int op) {
  // Two-byte operators are passed as 12 * 256 plus the second byte, so 3072 + 30 is written as 12
  // 30.
  if (op >= 3072) return ByteVec{12, static_cast<std::uint8_t>(op - 3072)};
  return ByteVec{static_cast<std::uint8_t>(op)};
}

// Appends an operand in the form of the chosen charstring type and returns the object so that
// calls can be chained. The two types read a leading 255 differently, so bytes made for one can't
// be used for the other.
Charstring& Charstring::n(double v) {
  bool integral = std::floor(v) == v;
  if (type1_) {
    // This form has no fractions, so the value is cut toward zero: 2.5 becomes 2.
    auto i = static_cast<std::int32_t>(v);
    if (i >= -107 && i <= 107) {
      bytes_.push_back(static_cast<std::uint8_t>(i + 139));
    } else if (i >= 108 && i <= 1131) {
      // For 500 the rest is 500 - 108 = 392, which gives the bytes 1 + 247 = 248 and 136. The
      // negative branch works on the magnitude, so -500 gives 252 and 136.
      bytes_.push_back(static_cast<std::uint8_t>((i - 108) / 256 + 247));
      bytes_.push_back(static_cast<std::uint8_t>((i - 108) % 256));
    } else if (i >= -1131 && i <= -108) {
      bytes_.push_back(static_cast<std::uint8_t>((-i - 108) / 256 + 251));
      bytes_.push_back(static_cast<std::uint8_t>((-i - 108) % 256));
    } else {
      // In a Type 1 charstring, 255 starts a plain 32-bit integer.
      bytes_.push_back(255);
      put32(bytes_, static_cast<std::uint32_t>(i));
    }
    return *this;
  }
  if (integral && v >= -107 && v <= 107) {
    bytes_.push_back(static_cast<std::uint8_t>(static_cast<int>(v) + 139));
  } else if (integral && v >= -32768 && v <= 32767) {
    bytes_.push_back(28);
    put16(bytes_, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  } else {
    bytes_.push_back(255);
    // Here the four bytes after 255 are a fixed-point number with 16 fraction bits: 0.5 is stored
    // as 32768, or 00 00 80 00.
    put32(bytes_, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 65536))));
  }
  return *this;
}
Charstring& Charstring::op(int b) {
  bytes_.push_back(static_cast<std::uint8_t>(b));
  return *this;
}
Charstring& Charstring::esc(int b) {
  bytes_.push_back(12);
  bytes_.push_back(static_cast<std::uint8_t>(b));
  return *this;
}
// Puts bytes in without any operand encoding, for data that n and op can't express.
Charstring& Charstring::raw(std::initializer_list<int> bytes) {
  for (int b : bytes) bytes_.push_back(static_cast<std::uint8_t>(b));
  return *this;
}

ByteVec charset_format0(const std::vector<std::uint16_t>& ids) {
  // The leading zero is the format. Glyph 0 has no place in a charset, so the first id belongs to
  // glyph 1.
  ByteVec out{0};
  for (std::uint16_t id : ids) put16(out, id);
  return out;
}

std::uint16_t standard_sid(std::string_view name) {
  auto it = std::find(CFF_STANDARD_STRINGS.begin(), CFF_STANDARD_STRINGS.end(), name);
  // An unknown name fails the test but does not stop it, and the returned id is then the size of
  // the table.
  EXPECT_NE(it, CFF_STANDARD_STRINGS.end()) << name;
  return static_cast<std::uint16_t>(it - CFF_STANDARD_STRINGS.begin());
}

namespace {

ByteVec number(double v) {
  // The limit keeps the cast within 32 bits. Other values go through the stream's default format,
  // which keeps six significant digits.
  if (std::floor(v) == v && std::fabs(v) < 1e9) return dict_int(static_cast<std::int32_t>(v));
  std::ostringstream s;
  s << v;
  return dict_real(s.str());
}

ByteVec private_dict(const CffFontDict& fd, bool with_subrs_placeholder_size) {
  ByteVec p;
  if (fd.default_width) p = concat({p, number(*fd.default_width), dict_op(20)});
  if (fd.nominal_width) p = concat({p, number(*fd.nominal_width), dict_op(21)});
  if (with_subrs_placeholder_size) {
    // The offset to the local subroutines counts from the start of this dictionary, and build_cff
    // puts them right behind it, so the offset equals the full size, including the five operand
    // bytes and one operator byte added here.
    std::size_t size = p.size() + 6;  // this operand and operator
    p = concat({p, dict_int(static_cast<std::int32_t>(size)), dict_op(19)});
  }
  return p;
}

}  // namespace

// Lays the font out in two passes. The dictionaries are first built with zero offsets to learn
// their size, then the real offsets are worked out and the dictionaries built again. This holds
// because dict_int has a fixed width, so both passes give the same size.
ByteVec build_cff(const CffFixture& fixture) {
  std::vector<std::string> strings = fixture.strings;
  // Ids below 391 name standard strings, so the font's own start there. With two fixture strings,
  // Adobe becomes 393 and Identity 394.
  std::size_t ros_sid = 391 + strings.size();
  if (fixture.cid) {
    strings.push_back("Adobe");
    strings.push_back("Identity");
  }
  std::vector<ByteVec> string_items;
  for (const std::string& s : strings) string_items.push_back(bytes_of(s));

  const ByteVec header{1, 0, 4, 4};
  const ByteVec names = cff_index({bytes_of("TestFont")});
  const ByteVec string_index = cff_index(string_items);
  const ByteVec gsubrs = cff_index(fixture.global_subrs);
  const ByteVec charstrings = cff_index(fixture.charstrings);

  std::vector<ByteVec> privates, local_indexes;
  for (const CffFontDict& fd : fixture.font_dicts) {
    privates.push_back(private_dict(fd, !fd.local_subrs.empty()));
    local_indexes.push_back(fd.local_subrs.empty() ? ByteVec{} : cff_index(fd.local_subrs));
  }

  struct Offsets {
    std::size_t charstrings = 0, charset = 0, encoding = 0, fd_select = 0, fd_array = 0;
    std::vector<std::size_t> privates;
  };
  auto font_dict = [&](std::size_t i, const Offsets& o) {
    // Without a private dictionary the font dictionary stays empty, though its bytes are still
    // part of the file.
    if (!fixture.font_dicts[i].with_private) return ByteVec{};
    return concat({dict_int(static_cast<std::int32_t>(privates[i].size())),
                   dict_int(static_cast<std::int32_t>(o.privates[i])), dict_op(18)});
  };
  // The operator that marks a CID font has to come first in the top dictionary. An explicit
  // charset or encoding offset replaces the computed one, which lets a fixture name a predefined
  // table or point to a place of its choice.
  auto top = [&](const Offsets& o) {
    ByteVec t;
    if (fixture.cid)
      t = concat({dict_int(static_cast<std::int32_t>(ros_sid)), dict_int(static_cast<std::int32_t>(ros_sid + 1)),
                  dict_int(0), dict_op(3072 + 30)});
    if (!fixture.charset.empty() || fixture.charset_offset)
      t = concat({t, dict_int(static_cast<std::int32_t>(fixture.charset_offset.value_or(o.charset))), dict_op(15)});
    if (!fixture.encoding.empty() || fixture.encoding_offset)
      t = concat({t, dict_int(static_cast<std::int32_t>(fixture.encoding_offset.value_or(o.encoding))), dict_op(16)});
    if (fixture.with_charstrings) t = concat({t, dict_int(static_cast<std::int32_t>(o.charstrings)), dict_op(17)});
    if (fixture.cid) {
      t = concat({t, dict_int(static_cast<std::int32_t>(o.fd_array)), dict_op(3072 + 36)});
      if (!fixture.fd_select.empty())
        t = concat({t, dict_int(static_cast<std::int32_t>(o.fd_select)), dict_op(3072 + 37)});
    } else {
      // A font without CIDs takes its private dictionary from the first entry, so the fixture
      // needs at least one font dictionary.
      ByteVec fd = font_dict(0, o);
      t = concat({t, fd});
    }
    return concat({t, fixture.top_extra});
  };
  auto fd_array = [&](const Offsets& o) {
    std::vector<ByteVec> items;
    for (std::size_t i = 0; i < fixture.font_dicts.size(); ++i) items.push_back(font_dict(i, o));
    return cff_index(items);
  };

  Offsets o;
  o.privates.assign(fixture.font_dicts.size(), 0);
  // The index around the dictionary is measured too, since its header also shifts what follows.
  std::size_t top_size = cff_index({top(o)}).size();
  std::size_t fd_array_size = fixture.cid ? fd_array(o).size() : 0;
  // These sums follow the order in which the parts are joined at the end; moving a part there
  // means moving it here as well.
  o.charstrings = header.size() + names.size() + top_size + string_index.size() + gsubrs.size();
  o.charset = o.charstrings + charstrings.size();
  o.encoding = o.charset + fixture.charset.size();
  o.fd_select = o.encoding + fixture.encoding.size();
  o.fd_array = o.fd_select + fixture.fd_select.size();
  std::size_t at = o.fd_array + fd_array_size;
  for (std::size_t i = 0; i < privates.size(); ++i) {
    o.privates[i] = at;
    // Local subroutines sit directly behind their private dictionary, as the offset inside it
    // expects.
    at += privates[i].size() + local_indexes[i].size();
  }
  ByteVec out = concat({header, names, cff_index({top(o)}), string_index, gsubrs, charstrings, fixture.charset,
                        fixture.encoding, fixture.fd_select});
  if (fixture.cid) out = concat({out, fd_array(o)});
  for (std::size_t i = 0; i < privates.size(); ++i) out = concat({out, privates[i], local_indexes[i]});
  return out;
}

// ---- Type 1 ----

ByteVec type1_encrypt(const ByteVec& plain, std::uint16_t key) {
  ByteVec out;
  std::uint32_t r = key;
  for (std::uint8_t p : plain) {
    std::uint8_t c = static_cast<std::uint8_t>(p ^ (r >> 8));
    // The state is fed with the cipher byte, not the plain one, so any output byte depends on the
    // input up to that point and on nothing later. The largest product, (255 + 65535) * 52845,
    // still fits 32 bits.
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    out.push_back(c);
  }
  return out;
}

namespace {

bool is_hex_digit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_white(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string charstring_entry(const ByteVec& plain, const Type1Fixture& fixture) {
  ByteVec data;
  if (fixture.encrypt_charstrings) {
    // Four lead bytes are the default when the font gives no lenIV. A negative value adds no lead,
    // but the data is still encrypted.
    int skip = fixture.len_iv.value_or(4);
    ByteVec padded(static_cast<std::size_t>(std::max(skip, 0)), 0);
    padded.insert(padded.end(), plain.begin(), plain.end());
    data = type1_encrypt(padded, 4330);
  } else {
    data = plain;
  }
  // The count covers the lead bytes as well, so five plain bytes with the default lead are written
  // as 9. One space after RD separates it from the data, which may hold any byte and is found by
  // its length.
  return std::to_string(data.size()) + " RD " + std::string(data.begin(), data.end());
}

}  // namespace

Type1Parts build_type1_parts(const Type1Fixture& fixture) {
  Type1Parts parts;
  parts.cleartext = "%!PS-AdobeFont-1.0: TestFont 001.000\n"
                    "12 dict begin\n"
                    "/FontName /TestFont def\n"
                    "/FontType 1 def\n"
                    "/FontMatrix " + fixture.font_matrix + " readonly def\n"
                    "/Encoding " + fixture.encoding + " def\n"
                    "/FontBBox {0 -200 1000 900} readonly def\n" +
                    fixture.cleartext_extra + "currentfile eexec\r";
  std::string priv = "dup /Private 8 dict dup begin\n"
                     "/RD{string currentfile exch readstring pop}executeonly def\n"
                     "/ND{noaccess def}executeonly def\n"
                     "/NP{noaccess put}executeonly def\n";
  // The entry is written only if the fixture sets it, and charstring_entry uses the same value, so
  // the stated lead and the real one agree.
  if (fixture.len_iv) priv += "/lenIV " + std::to_string(*fixture.len_iv) + " def\n";
  priv += "/MinFeature{16 16}def\n/password 5839 def\n";
  // The stated count can be set apart from the number of entries, and each entry carries its own
  // number, so gaps and wrong counts can be built.
  long long count = fixture.subrs_count.value_or(static_cast<long long>(fixture.subrs.size()));
  if (!fixture.subrs.empty() || fixture.subrs_count) {
    priv += "/Subrs " + std::to_string(count) + " array\n";
    for (const auto& [number, plain] : fixture.subrs)
      priv += "dup " + std::to_string(number) + " " + charstring_entry(plain, fixture) + " NP\n";
    priv += "ND\n";
  }
  priv += "2 index /CharStrings " + std::to_string(fixture.glyphs.size()) + " dict dup begin\n";
  for (const auto& [name, plain] : fixture.glyphs) priv += "/" + name + " " + charstring_entry(plain, fixture) + " ND\n";
  priv += "end\nend\nreadonly put\nnoaccess put\ndup/FontName get exch definefont pop\n"
          "mark currentfile closefile\n" + fixture.private_extra;

  // Four leading bytes chosen so that the cipher starts with a non-space
  // byte and is not mistaken for hexadecimal, as producers must ensure (or,
  // on request, so that it is).
  for (std::uint32_t seed = 0;; ++seed) {
    ByteVec lead{static_cast<std::uint8_t>(seed), static_cast<std::uint8_t>(seed >> 8),
                 static_cast<std::uint8_t>(seed >> 16), 0xA5};
    ByteVec head = type1_encrypt(lead, 55665);  // the cipher's first bytes depend on these alone
    bool all_hex = std::all_of(head.begin(), head.end(), is_hex_digit);
    // By default a first byte that is white space, or four hex digits in a row, sends the search
    // on. Seed 0 already passes: the first key byte is 55665 >> 8 = 217, and 0 xor 217 is neither.
    if (fixture.cipher_looks_hexadecimal ? !all_hex : (is_white(head[0]) || all_hex)) continue;
    ByteVec plain(priv.size() + 4);
    // The chosen lead goes in front and everything is encrypted in one run, because the state
    // carries over from the lead into the text. The first four cipher bytes are the ones just
    // tested.
    std::copy(lead.begin(), lead.end(), plain.begin());
    std::copy(priv.begin(), priv.end(), plain.begin() + 4);
    parts.cipher = type1_encrypt(plain, 55665);
    break;
  }
  // The trailer is eight lines of 64 zeros, 512 in all, and then cleartomark.
  for (int i = 0; i < 8; ++i) parts.trailer += std::string(64, '0') + "\n";
  parts.trailer += "cleartomark\n";
  return parts;
}

ByteVec type1_pfa(const Type1Parts& parts, std::size_t hex_line) {
  static const char* digits = "0123456789abcdef";
  std::string out = parts.cleartext + "\n";
  for (std::size_t i = 0; i < parts.cipher.size(); ++i) {
    out += digits[parts.cipher[i] >> 4];
    out += digits[parts.cipher[i] & 0xF];
    // The width counts hex digits, two to a byte, so 64 breaks the line after every 32 bytes. Zero
    // means no breaks.
    if (hex_line && (2 * (i + 1)) % hex_line == 0) out += '\n';
  }
  out += "\n" + parts.trailer;
  return bytes_of(out);
}

ByteVec type1_pfb(const Type1Parts& parts) {
  ByteVec out;
  auto segment = [&out](std::uint8_t type, const ByteVec& data) {
    out.push_back(0x80);
    out.push_back(type);
    std::uint32_t n = static_cast<std::uint32_t>(data.size());
    // Segment lengths are little-endian, unlike the numbers written by put32: 300 is stored as 2C
    // 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
  };
  segment(1, bytes_of(parts.cleartext));
  segment(2, parts.cipher);
  segment(1, bytes_of(parts.trailer));
  // The end marker has a type but no length, so it can't go through segment.
  out.push_back(0x80);
  out.push_back(3);
  return out;
}

ByteVec type1_binary(const Type1Parts& parts) {
  return concat({bytes_of(parts.cleartext), parts.cipher, bytes_of(parts.trailer)});
}

// ---- outlines ----

Contours contours_of(const std::vector<PathSeg>& segs) {
  Contours out;
  std::vector<std::pair<double, double>> current;
  // Closes the contour being gathered. An end point that repeats the start is dropped, since it
  // adds no shape, and a contour left with a single point is left out.
  auto finish = [&] {
    if (current.size() > 1 && current.back() == current.front()) current.pop_back();
    if (current.size() > 1) out.push_back(current);
    current.clear();
  };
  for (const PathSeg& s : segs) {
    if (auto m = s.move_if()) {
      // A move also ends a contour that had no closing segment.
      finish();
      current.emplace_back(m->x, m->y);
    } else if (auto l = s.line_if()) {
      std::pair<double, double> to(l->x, l->y);
      // A line to the current point has no length and adds nothing.
      if (current.empty() || current.back() != to) current.push_back(to);
    } else if (auto c = s.curve_if()) {
      // Control points go into the list like points on the curve, so the comparison sees positions
      // and not their kind.
      current.emplace_back(c->x1, c->y1);
      current.emplace_back(c->x2, c->y2);
      current.emplace_back(c->x, c->y);
    } else {
      finish();
    }
  }
  finish();
  return out;
}

// An empty result means a match; otherwise the text describes the first difference. Contours and
// points are matched by position, so the same shape begun at another point counts as different.
// The tolerance applies to x and y separately.
std::string compare_contours(const Contours& ours, const Contours& theirs, double tolerance) {
  std::ostringstream why;
  if (ours.size() != theirs.size()) {
    why << "contours: ours " << ours.size() << ", theirs " << theirs.size();
    return why.str();
  }
  for (std::size_t c = 0; c < ours.size(); ++c) {
    if (ours[c].size() != theirs[c].size()) {
      why << "contour " << c << " points: ours " << ours[c].size() << ", theirs " << theirs[c].size();
      return why.str();
    }
    for (std::size_t p = 0; p < ours[c].size(); ++p) {
      auto [ax, ay] = ours[c][p];
      auto [bx, by] = theirs[c][p];
      if (std::fabs(ax - bx) > tolerance || std::fabs(ay - by) > tolerance) {
        why << "contour " << c << " point " << p << ": ours (" << ax << ", " << ay << "), theirs (" << bx << ", "
            << by << ")";
        return why.str();
      }
    }
  }
  return {};
}

// ---- real fixtures ----

std::filesystem::path package_file(const std::string& package, const std::string& file_name) {
  auto listing = quira::testing::run_command("dpkg -L " + package);
  // If the package is not installed or dpkg is missing, the path is empty, as it is when no listed
  // file matches.
  if (listing.exit_code != 0) return {};
  std::istringstream lines(listing.output);
  for (std::string line; std::getline(lines, line);) {
    // The name has to be the whole last part of the path, so the character before it must be a
    // slash. The strict size test makes sure there is such a character.
    if (line.size() > file_name.size() && line.compare(line.size() - file_name.size(), file_name.size(), file_name) == 0 &&
        line[line.size() - file_name.size() - 1] == '/' && std::filesystem::is_regular_file(line))
      return line;
  }
  return {};
}

ByteVec read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives an empty vector, not an error.
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<ByteVec> sfnt_table(const ByteVec& font, const std::string& tag) {
  if (font.size() < 12) return std::nullopt;
  std::size_t n = (font[4] << 8) | font[5];
  // The loop also ends where the data does, so a table count larger than the file can hold doesn't
  // read past the end.
  for (std::size_t r = 0; r < n && 12 + 16 * r + 16 <= font.size(); ++r) {
    const std::uint8_t* rec = font.data() + 12 + 16 * r;
    // All four bytes are compared, so a short tag has to be passed with its trailing space.
    if (std::string(reinterpret_cast<const char*>(rec), 4) != tag) continue;
    auto be32 = [](const std::uint8_t* p) {
      return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    std::size_t offset = be32(rec + 8), length = be32(rec + 12);
    if (offset + length > font.size()) return std::nullopt;
    return ByteVec(font.begin() + static_cast<std::ptrdiff_t>(offset),
                   font.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  return std::nullopt;
}

// ---- FreeType oracle ----

struct FreeTypeFace::Impl {
  // FreeType reads from this memory for as long as the face is open and makes no copy, so the
  // bytes live next to the face.
  ByteVec bytes;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

FreeTypeFace::FreeTypeFace(ByteVec bytes) : impl_(std::make_unique<Impl>()) {
  // The bytes have to be in place before the face is opened on them. If a step fails, the face
  // stays null and ok returns false.
  impl_->bytes = std::move(bytes);
  if (FT_Init_FreeType(&impl_->library) != 0) return;
  if (FT_New_Memory_Face(impl_->library, impl_->bytes.data(), static_cast<FT_Long>(impl_->bytes.size()), 0,
                         &impl_->face) != 0)
    impl_->face = nullptr;
}

FreeTypeFace::~FreeTypeFace() {
  // The face goes before the library that owns it, and the bytes are freed last, when impl_ itself
  // is destroyed.
  if (impl_->face) FT_Done_Face(impl_->face);
  if (impl_->library) FT_Done_FreeType(impl_->library);
}

// The other methods use the face without testing it, so ok has to be checked first.
bool FreeTypeFace::ok() const { return impl_->face != nullptr; }
long FreeTypeFace::num_glyphs() const { return impl_->face->num_glyphs; }
int FreeTypeFace::units_per_em() const { return impl_->face->units_per_EM; }

namespace {
// Without scaling, values come back in font units, so they can be compared directly with what a
// font file stores, and no size has to be set first.
constexpr FT_Int32 kUnscaled = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
}

std::optional<long> FreeTypeFace::advance(unsigned gid) const {
  if (FT_Load_Glyph(impl_->face, gid, kUnscaled) != 0) return std::nullopt;
  return impl_->face->glyph->metrics.horiAdvance;
}

// Points are listed without their on-curve or off-curve flags. That fits the cubic curves of CFF
// and Type 1; a TrueType outline has quadratic points, which path segments with two control points
// don't match.
std::optional<Contours> FreeTypeFace::outline(unsigned gid) const {
  if (FT_Load_Glyph(impl_->face, gid, kUnscaled) != 0) return std::nullopt;
  const FT_Outline& o = impl_->face->glyph->outline;
  Contours out;
  int start = 0;
  for (int c = 0; c < o.n_contours; ++c) {
    std::vector<std::pair<double, double>> points;
    // FreeType gives the index of the last point of a contour, so ends of 3 and 7 mean points 0 to
    // 3 and 4 to 7.
    for (int p = start; p <= o.contours[c]; ++p)
      points.emplace_back(static_cast<double>(o.points[p].x), static_cast<double>(o.points[p].y));
    start = o.contours[c] + 1;
    // Contours of one point are dropped here as in contours_of, or the counts would differ.
    if (points.size() > 1) out.push_back(std::move(points));
  }
  return out;
}

std::string FreeTypeFace::glyph_name(unsigned gid) const {
  char buf[256] = {0};
  // A font without glyph names gives an empty string.
  if (FT_Get_Glyph_Name(impl_->face, gid, buf, sizeof buf) != 0) return {};
  return buf;
}

// The choice stays with the face and decides what char_index and charmap_entries answer
// afterwards. False means that there is no such map or that it can't be selected.
bool FreeTypeFace::select_charmap(int platform, int encoding) {
  for (int i = 0; i < impl_->face->num_charmaps; ++i) {
    FT_CharMap cm = impl_->face->charmaps[i];
    if (cm->platform_id == platform && cm->encoding_id == encoding) return FT_Set_Charmap(impl_->face, cm) == 0;
  }
  return false;
}

// Glyph 0 is the answer for a code that the selected map doesn't cover.
unsigned FreeTypeFace::char_index(unsigned long code) const { return FT_Get_Char_Index(impl_->face, code); }

std::vector<std::pair<unsigned long, unsigned>> FreeTypeFace::charmap_entries() const {
  std::vector<std::pair<unsigned long, unsigned>> out;
  FT_UInt gid = 0;
  FT_ULong code = FT_Get_First_Char(impl_->face, &gid);
  // FreeType reports the end of the map as glyph 0, so codes without a glyph don't appear in the
  // result.
  while (gid != 0) {
    out.emplace_back(code, gid);
    code = FT_Get_Next_Char(impl_->face, code, &gid);
  }
  return out;
}

std::vector<std::pair<int, int>> FreeTypeFace::charmaps() const {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < impl_->face->num_charmaps; ++i)
    out.emplace_back(impl_->face->charmaps[i]->platform_id, impl_->face->charmaps[i]->encoding_id);
  return out;
}

}  // namespace quira::fonts::testing

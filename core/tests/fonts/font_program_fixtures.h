// Builders of small font programs for the reader tests (sfnt containers, CFF
// programs, Type 2 and Type 1 charstrings, Type 1 files), the Debian font
// files used as real fixtures, and a thin FreeType oracle that reads the same
// bytes independently.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/path_seg.h"

namespace quira::fonts {
// Readable test failure output.
void PrintTo(const PathSeg& seg, std::ostream* os);
}  // namespace quira::fonts

namespace quira::fonts::testing {

using ByteVec = std::vector<std::uint8_t>;

void put16(ByteVec& out, std::uint32_t v);
void put32(ByteVec& out, std::uint32_t v);
ByteVec bytes_of(const std::string& s);
ByteVec concat(std::initializer_list<ByteVec> parts);

// ---- sfnt ----
struct SfntTable {
  std::string tag;
  ByteVec data;
};
// Tables in the given order, each 4-byte aligned, offsets computed.
ByteVec build_sfnt(const std::vector<SfntTable>& tables, std::uint32_t version = 0x00010000);
ByteVec head_table(std::uint16_t units_per_em, std::int16_t index_to_loc_format = 0);
ByteVec hhea_table(std::uint16_t number_of_hmetrics, std::int16_t ascender = 800, std::int16_t descender = -200);
ByteVec maxp_table(std::uint16_t num_glyphs);
// A program of head, hhea, maxp and hmtx (one advance per glyph, no side
// bearings): enough for the widths.
ByteVec truetype_program(const std::vector<std::uint16_t>& advances, std::uint16_t upem = 1000);
// One encoding record per subtable, subtables after the records.
ByteVec cmap_table(const std::vector<std::pair<std::pair<std::uint16_t, std::uint16_t>, ByteVec>>& subtables);
// Format 4 from segments (start, end, delta, glyph ids for idRangeOffset or none).
struct Format4Segment {
  Format4Segment(std::uint16_t s, std::uint16_t e, int d = 0, std::vector<std::uint16_t> g = {})
      : start(s), end(e), delta(static_cast<std::int16_t>(d)), glyphs(std::move(g)) {}
  std::uint16_t start, end;
  std::int16_t delta;
  std::vector<std::uint16_t> glyphs;  // non-empty: read through idRangeOffset
};
ByteVec cmap_format4(const std::vector<Format4Segment>& segments);
ByteVec cmap_format12(const std::vector<std::array<std::uint32_t, 3>>& groups);

// ---- CFF ----
ByteVec cff_index(const std::vector<ByteVec>& items);
// DICT operands: integers always in the 5-byte form, so sizes are fixed.
ByteVec dict_int(std::int32_t v);
ByteVec dict_real(const std::string& text);  // e.g. "0.0005", "-1.5E-3"
ByteVec dict_op(int op);                      // 0..21, or 3072 + b for escaped

// Type 2 or Type 1 charstring text: numbers and operators in order.
class Charstring {
 public:
  Charstring& n(double v);      // Type 2: 28 or 255 forms; Type 1: integer forms
  Charstring& op(int b);        // single-byte operator
  Charstring& esc(int b);       // 12 b
  Charstring& raw(std::initializer_list<int> bytes);
  Charstring& type1() {
    type1_ = true;
    return *this;
  }
  const ByteVec& bytes() const { return bytes_; }
  operator ByteVec() const { return bytes_; }

 private:
  ByteVec bytes_;
  bool type1_ = false;
};

struct CffFontDict {
  std::vector<ByteVec> local_subrs;
  std::optional<double> default_width;
  std::optional<double> nominal_width;
  bool with_private = true;
};
struct CffFixture {
  std::vector<ByteVec> charstrings;
  std::vector<ByteVec> global_subrs;
  std::vector<CffFontDict> font_dicts{CffFontDict{}};  // one for a name-keyed font; the FDArray for CID
  bool cid = false;
  std::vector<std::string> strings;  // the String INDEX (SIDs from 391)
  ByteVec charset;                   // raw table; empty gives charset offset 0
  std::optional<std::uint32_t> charset_offset;  // overrides the offset (0, 1, 2, or junk)
  ByteVec encoding;                  // raw table; empty gives no Encoding operator
  std::optional<std::uint32_t> encoding_offset;
  ByteVec fd_select;                 // raw table; empty gives no FDSelect operator
  ByteVec top_extra;                 // more Top DICT bytes (FontMatrix, ...)
  bool with_charstrings = true;
};
ByteVec build_cff(const CffFixture& fixture);
// A charset table, format 0, from the SIDs (or CIDs) of glyphs 1 onwards.
ByteVec charset_format0(const std::vector<std::uint16_t>& ids);
// The SID of a standard string; fails the test for any other name.
std::uint16_t standard_sid(std::string_view name);

// ---- Type 1 ----
ByteVec type1_encrypt(const ByteVec& plain, std::uint16_t key);
struct Type1Fixture {
  std::string cleartext_extra;  // after the header lines, before "currentfile eexec"
  std::string font_matrix = "[0.001 0 0 0.001 0 0]";
  std::string encoding = "StandardEncoding";  // or a full "/Encoding ... def" body
  std::optional<int> len_iv;                  // written as /lenIV when set
  std::vector<std::pair<int, ByteVec>> subrs;  // number, plain charstring
  std::optional<long long> subrs_count;        // defaults to subrs.size()
  std::vector<std::pair<std::string, ByteVec>> glyphs;  // name, plain charstring
  bool encrypt_charstrings = true;                      // false writes them plain
  std::string private_extra;                            // appended to the private text
  bool cipher_looks_hexadecimal = false;                // first four cipher bytes hex digits
};
struct Type1Parts {
  std::string cleartext;  // ends with "eexec\r"
  ByteVec cipher;         // the eexec section, binary
  std::string trailer;    // zeros and cleartomark
};
Type1Parts build_type1_parts(const Type1Fixture& fixture);
ByteVec type1_pfa(const Type1Parts& parts, std::size_t hex_line = 64);
ByteVec type1_pfb(const Type1Parts& parts);
ByteVec type1_binary(const Type1Parts& parts);  // cleartext + binary cipher, no segments

// ---- outlines ----
// Contours as point lists: the start point, then each segment's points
// (control points included); empty subpaths and zero-length lines dropped
// and a final point equal to the start removed, which is how FreeType
// stores a closed contour.
using Contours = std::vector<std::vector<std::pair<double, double>>>;
Contours contours_of(const std::vector<PathSeg>& segs);
// Empty when equal within the tolerance; otherwise where they first differ.
std::string compare_contours(const Contours& ours, const Contours& theirs, double tolerance);

// ---- real fixtures ----
// A file of an installed Debian package, found through dpkg; empty when the
// package or the file is missing.
std::filesystem::path package_file(const std::string& package, const std::string& file_name);
ByteVec read_bytes(const std::filesystem::path& path);
// A table of an sfnt file as a copy, found through the table directory.
std::optional<ByteVec> sfnt_table(const ByteVec& font, const std::string& tag);

// ---- FreeType oracle ----
class FreeTypeFace {
 public:
  // Face 0 of the bytes; ok() is false when FreeType refuses them.
  explicit FreeTypeFace(ByteVec bytes);
  ~FreeTypeFace();
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  bool ok() const;
  long num_glyphs() const;
  int units_per_em() const;
  // Unscaled, unhinted: advance in font units and the outline's contours.
  std::optional<long> advance(unsigned gid) const;
  std::optional<Contours> outline(unsigned gid) const;
  std::string glyph_name(unsigned gid) const;
  // Selects the charmap of this platform and encoding; false when absent.
  bool select_charmap(int platform, int encoding);
  unsigned char_index(unsigned long code) const;
  // Every (code, glyph) of the selected charmap, in code order.
  std::vector<std::pair<unsigned long, unsigned>> charmap_entries() const;
  std::vector<std::pair<int, int>> charmaps() const;  // (platform, encoding) in face order

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quira::fonts::testing

// Bare CFF font programs (FontFile3): the byte ranges of charstrings and
// subroutines, the Font DICTs' widths, the charset, FDSelect and the lookup
// tables from names, Unicode values, CIDs and 8-bit codes to glyph ids.
// Charstring interpretation (widths, outlines) lives in type2_charstring.cpp.
// An OpenType wrapper is not unwrapped here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fonts/path_seg.h"

namespace quira::fonts {

// [start, end) into CffFont::data.
struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class CffFont {
 public:
  std::vector<std::uint8_t> data;
  std::vector<ByteRange> charstrings;  // one per glyph id, at least one
  std::vector<ByteRange> global_subrs;
  std::vector<std::vector<ByteRange>> local_subrs;  // per Font DICT, at least one
  std::vector<double> default_widths;               // per Font DICT
  std::vector<double> nominal_widths;               // per Font DICT
  std::vector<std::uint16_t> charset;               // per glyph id: SID or CID
  std::optional<std::vector<std::uint8_t>> fd_select;
  std::map<std::string, std::uint16_t> glyph_names;  // name-keyed only
  std::map<char32_t, std::uint16_t> unicode_to_gid;  // name-keyed only
  std::map<std::uint16_t, std::uint16_t> cid_to_gid;  // CID-keyed only
  std::map<std::uint8_t, std::uint16_t> code_to_gid;  // name-keyed only
  double units_per_em = 1000;
  // The top DICT's /FontMatrix; units_per_em is its first entry's inverse.
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};
  bool has_custom_encoding = false;
  bool is_cid = false;

  // None when the program is unusable (bad header, INDEX, CharStrings,
  // FDArray or charset).
  static std::optional<CffFont> parse(std::span<const std::uint8_t> bytes);

  std::size_t num_glyphs() const { return charstrings.size(); }
  // The Font DICT of a glyph: its FDSelect entry, lowered to the last one.
  std::size_t fd_index(std::uint16_t gid) const;

  // Advance width in font units, or none when the glyph cannot be measured.
  std::optional<double> glyph_width(std::uint16_t gid) const;
  // Appends the glyph's outline shifted by (dx, dy); on false nothing was
  // added. Depth 0 for callers; accents are composed one level deeper.
  bool append_outline(std::uint16_t gid, std::vector<PathSeg>& out, std::uint32_t depth, double dx,
                      double dy) const;
  // The glyph that the CFF Standard Encoding names at this code.
  std::optional<std::uint16_t> std_code_to_gid(std::uint32_t code) const;
};

// The parser's building blocks, exposed for tests.
namespace cff {

struct Index {
  std::vector<ByteRange> items;
  std::size_t end = 0;  // the offset just after the INDEX
};
std::optional<Index> read_index(std::span<const std::uint8_t> data, std::size_t at);

// Operator key (b, or 3072 + b2 for escaped operators) -> operands.
using Dict = std::map<int, std::vector<double>>;
Dict parse_dict(std::span<const std::uint8_t> data, ByteRange range);
// The last operand of a key as an offset or count: negative gives 0.
std::optional<std::size_t> dict_int(const Dict& dict, int key);

struct PrivateInfo {
  std::vector<ByteRange> subrs;
  double default_width = 0;
  double nominal_width = 0;
};
// The Private DICT that a Top DICT or Font DICT points at with operator 18.
PrivateInfo parse_private(std::span<const std::uint8_t> data, const Dict& owner);
std::optional<std::vector<std::uint16_t>> parse_charset(std::span<const std::uint8_t> data, std::size_t at,
                                                        std::size_t num_glyphs);
std::optional<std::vector<std::uint8_t>> parse_fd_select(std::span<const std::uint8_t> data, std::size_t at,
                                                         std::size_t num_glyphs);
// Adds the embedded encoding at `at` to code_to_gid; sid_to_gid serves the
// supplements.
void parse_custom_encoding(std::span<const std::uint8_t> data, std::size_t at, std::size_t num_glyphs,
                           const std::map<std::uint16_t, std::uint16_t>& sid_to_gid,
                           std::map<std::uint8_t, std::uint16_t>& code_to_gid);
// The CFF Standard Encoding: code -> SID, 0 for no glyph. Built on first use.
const std::array<std::uint16_t, 256>& standard_encoding_sids();
// The name of a SID: a standard string or an entry of the String INDEX.
std::optional<std::string> sid_name(std::span<const std::uint8_t> data, const Index& strings, std::uint16_t sid);

}  // namespace cff
}  // namespace quira::fonts

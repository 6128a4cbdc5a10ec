// Type 1 font programs (FontFile, PFA or PFB): eexec decryption, the
// decrypted charstrings and subroutines, glyph names, the cleartext
// /Encoding and /FontMatrix, and the charstring interpreter that turns a
// glyph into PathSeg outline elements (type1_charstring.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/path_seg.h"

namespace quira::fonts {

class Type1Font {
 public:
  std::vector<std::vector<std::uint8_t>> charstrings;  // decrypted, by glyph index
  std::vector<std::string> glyph_names;                // same order
  std::vector<std::vector<std::uint8_t>> subrs;        // by subroutine number
  std::map<std::string, std::uint16_t> name_to_gid;    // the later glyph of a name wins
  std::map<std::uint32_t, std::string> encoding;       // code -> glyph name (cleartext)
  double units_per_em = 1000;
  // The program's /FontMatrix; units_per_em is its first entry's inverse.
  std::array<double, 6> font_matrix{0.001, 0, 0, 0.001, 0, 0};

  // None without "eexec" or without any readable charstring.
  static std::optional<Type1Font> parse(std::span<const std::uint8_t> bytes);

  std::size_t num_glyphs() const { return charstrings.size(); }
  // The glyph's outline in charstring units; none for an index out of range
  // or for a charstring that exceeds the stack or operation bounds.
  std::optional<std::vector<PathSeg>> outline_at_depth(std::uint16_t gid, std::uint32_t depth) const;
};

namespace type1 {

inline constexpr std::uint16_t kEexecKey = 55665;
inline constexpr std::uint16_t kCharstringKey = 4330;
// Glyph indexes are 16-bit; further /CharStrings entries are dropped.
inline constexpr std::size_t kMaxGlyphs = 65536;
// Subroutine numbers of real fonts stay far below this; a larger /Subrs count
// would only allocate empty entries.
inline constexpr std::size_t kMaxSubrs = 65536;
// The format's operand limit is 24; twice that tolerates sloppy producers
// while bounding memory. A push beyond it drops the glyph.
inline constexpr std::size_t kMaxStack = 48;
// Nesting of subroutine calls and accents; deeper charstrings do nothing.
inline constexpr std::uint32_t kMaxDepth = 10;
// Accents are composed only up to this depth.
inline constexpr std::uint32_t kMaxSeacDepth = 4;
// Tokens one outline request may execute, accents included; stops
// subroutines that call each other in a fan-out, within milliseconds.
inline constexpr std::size_t kMaxOperations = 100'000;

// The code-to-glyph-name table of a program's cleartext /Encoding (all of
// StandardEncoding when it names that); empty when it has none.
std::map<std::uint32_t, std::string> cleartext_encoding(std::span<const std::uint8_t> program);

// Type 1 decryption; drops the first `skip` plain bytes.
std::vector<std::uint8_t> decrypt(std::span<const std::uint8_t> cipher, std::uint16_t key, std::size_t skip);

struct BinaryEntry {
  std::vector<std::uint8_t> bytes;  // decrypted charstring
  std::size_t next = 0;             // position after the entry
};
// Reads "len RD <len bytes>" at `pos` and decrypts the bytes; a negative
// lenIV means the charstrings are not encrypted.
std::optional<BinaryEntry> read_binary(std::string_view text, std::size_t pos, int len_iv);
// The integer after the first occurrence of `key`.
std::optional<std::int64_t> int_after(std::string_view text, std::string_view key);

}  // namespace type1
}  // namespace quira::fonts

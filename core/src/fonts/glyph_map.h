// Glyph maps: for one font, which glyph of its embedded program draws a
// character code and which Unicode character the code stands for when the
// encoding tells. Simple fonts resolve all 256 codes once when the map is
// built; composite fonts resolve through their CMap at query time. The font
// records (font_widths.h) build one map per font; nothing here locks except
// the CID-to-Unicode cache of cmap.h.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "fonts/cmap.h"
#include "fonts/encodings.h"
#include "fonts/truetype.h"

namespace quira::fonts {
class CffFont;
class Type1Font;
}  // namespace quira::fonts

namespace quira::glyphmap {

// Font descriptor /Flags bits that decide the encoding rules.
inline constexpr std::int64_t kFlagSymbolic = 4;
inline constexpr std::int64_t kFlagNonsymbolic = 32;

enum class ProgramKind : std::uint8_t { TrueType = 0, Cff = 1, Type1 = 2, None = 3 };

// What the font dictionary says about a simple font's encoding.
struct SimpleFontSpec {
  std::string base_font;
  std::optional<std::string> encoding;  // /Encoding name or /BaseEncoding
  std::unordered_map<std::uint32_t, std::string> differences;
  std::int64_t flags = 0;
  bool is_truetype = false;

  // Symbolic set and Nonsymbolic clear.
  bool is_symbolic() const { return (flags & kFlagSymbolic) != 0 && (flags & kFlagNonsymbolic) == 0; }
  const encodings::BaseEncoding* base_encoding() const;
  std::optional<std::string_view> glyph_name(std::uint32_t code) const;
};

// What the embedded program offers the glyph lookup. Cff and Type1 borrow a
// parsed program that must outlive the build_simple call.
struct GlyphProgram {
  struct TrueType {
    std::uint16_t num_glyphs = 0;
    std::map<std::string, std::uint16_t> post_names;
    std::vector<fonts::CmapSubtable> subtables;
  };
  struct Cff {
    const fonts::CffFont* font = nullptr;
  };
  struct Type1 {
    const fonts::Type1Font* font = nullptr;
  };
  struct None {};
  std::variant<TrueType, Cff, Type1, None> program = None{};

  static GlyphProgram from_truetype_bytes(std::span<const std::uint8_t> bytes);
  ProgramKind kind() const { return static_cast<ProgramKind>(program.index()); }
};

// How a composite font's CIDs become glyph ids.
struct CidToGid {
  struct Identity {};
  struct Table {
    std::shared_ptr<const Bytes> bytes;  // big-endian 16-bit glyph id at byte 2*cid
  };
  struct Map {
    std::shared_ptr<const std::map<std::uint16_t, std::uint16_t>> map;  // CID-keyed CFF charset
  };
  struct Absent {};
  std::variant<Identity, Table, Map, Absent> mapping = Absent{};
};

struct CidMapping {
  CidToGid cid_to_gid;
  std::shared_ptr<const CMap> cmap;
  std::shared_ptr<const CidToUnicode> cid_to_unicode;  // null: none
  std::uint16_t num_glyphs = 0;                        // 0: no bound
};

class FontGlyphMap {
 public:
  std::optional<std::uint16_t> gid_for_code(std::uint32_t code) const;
  // Composite fonts: the glyph of a CID, past the CMap; none for simple fonts.
  std::optional<std::uint16_t> gid_for_cid(std::uint32_t cid) const;
  std::optional<char32_t> unicode_for_code(std::uint32_t code) const;

  std::optional<CidMapping> cid;  // composite fonts only
  ProgramKind program_kind = ProgramKind::None;

  // Simple fonts: the resolved table of the 256 codes.
  void set_gid(std::uint8_t code, std::uint16_t gid);
  void set_char(std::uint8_t code, char32_t c);

 private:
  static constexpr std::int32_t kNone = -1;
  std::array<std::int32_t, 256> gid_by_code_ = filled();
  std::array<std::int32_t, 256> char_by_code_ = filled();
  static constexpr std::array<std::int32_t, 256> filled() {
    std::array<std::int32_t, 256> a{};
    a.fill(kNone);
    return a;
  }
};

FontGlyphMap build_simple(const SimpleFontSpec& font_spec, const GlyphProgram& program);
FontGlyphMap build_cid(std::shared_ptr<const CMap> cmap, CidToGid cid_to_gid, std::uint16_t num_glyphs,
                       ProgramKind kind, std::optional<std::string_view> ordering);

}  // namespace quira::glyphmap

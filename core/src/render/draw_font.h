// Faces for drawing text: the bundled Liberation fonts, FreeType faces over
// font bytes (each with its own library and lock, so renders on several
// threads may share them), the process-wide fallback-face cache, and the
// per-render map of embedded programs. Glyph outlines are in text_draw.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <variant>

#include "content/path.h"
#include "fonts/font_cache.h"
#include "fonts/standard14.h"
#include "pdf/object.h"
#include "render/glyph_cache.h"

namespace quira::renderer {

// Outlines kept per face; past this a face stops remembering new glyphs
// (a hostile CID font may name millions of glyph ids).
inline constexpr std::size_t kMaxCachedOutlinesPerFace = 65536;

// A FreeType face over bytes it keeps alive. FreeType objects are not
// thread-safe, so every use goes through the face's own lock.
class FtFace {
 public:
  // None when FreeType refuses the bytes (face index 0).
  static std::shared_ptr<FtFace> open(std::shared_ptr<const Bytes> owned);
  static std::shared_ptr<FtFace> open_static(std::string_view bytes);
  ~FtFace();
  FtFace(const FtFace&) = delete;
  FtFace& operator=(const FtFace&) = delete;

  // The glyph of a Unicode character; 0 when the face has none.
  std::uint32_t glyph_for_char(char32_t c) const;
  // The character map alone, without the symbolic U+F000 retry; 0: none.
  std::uint32_t glyph_in_char_map(char32_t c) const;
  bool has_char_map() const;
  // The glyph of a PostScript glyph name; 0 when the face has no names.
  std::uint32_t glyph_for_name(std::string_view name) const;
  // Glyph `gid` at `px` pixels per em through FreeType's own anti-aliasing,
  // unhinted; empty when the face cannot render it, oversize past
  // kMaxGlyphBitmapEm or kMaxGlyphBitmapPixels.
  CachedGlyph render(std::uint32_t gid, float px) const;
  std::uint32_t glyph_count() const;
  // The glyph's outline scaled to one unit per em (y up); none when the
  // face cannot load it. Cached.
  std::optional<Path> outline(std::uint32_t gid) const;

 private:
  FtFace() = default;
  bool init(const std::uint8_t* data, std::size_t size);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<const Bytes> owned_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::uint32_t, std::optional<Path>> outlines_;
};

using SharedFace = std::shared_ptr<FtFace>;

// The name after a six-capital subset tag ("ABCDEF+Name"), else unchanged.
std::string_view strip_subset_prefix(std::string_view name);

// Bundled faces under their Windows-style file names ("arial.ttf", ...).
std::optional<std::string_view> get_bundled_font(std::string_view file_name);
namespace bundled_fonts {
std::string_view sans_regular();
std::string_view serif_regular();
std::string_view mono_regular();
}  // namespace bundled_fonts

// An embedded program prepared for drawing; outlines of bare CFF and Type 1
// programs come from our own readers held by the font record.
struct EmbeddedFont {
  struct TrueType {
    SharedFace face;
  };
  struct Cff {
    graphics::FontRecord record;
  };
  struct Type1 {
    graphics::FontRecord record;
  };
  std::variant<TrueType, Cff, Type1> program;
};
using EmbeddedFontMap = std::map<std::string, EmbeddedFont, std::less<>>;

// Resource name (and base font name) to the prepared program, for every
// record that carries one the readers accept.
EmbeddedFontMap build_embedded_font_cache(const std::map<std::string, graphics::FontRecord, std::less<>>& fonts);

// The key of the fallback-face cache: the stripped name, then U+0001 and
// the style digits serif, monospace, bold, italic when hints are given.
std::string font_cache_key(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints);

// The shared fallback face for a font name; never none in practice (the
// bundled regular faces end the chain). The font lock is not held while a
// font file is read or parsed.
SharedFace resolve_fallback_face(std::string_view base_font, const std::optional<fonts::FontStyleHint>& hints);

// CJK faces tried in order for characters the fallback face lacks: the
// installed files of the usual families, then fontconfig's CJK families,
// then the face fontconfig gives the language of the font's collection.
extern const std::array<std::string_view, 21> CJK_FONT_FILES;
extern const std::array<std::string_view, 9> CJK_FONT_DIRS;
// The first CJK face that maps `c`, with the glyph; none without one.
// `ordering` is the font's character collection ("Japan1"; empty: none).
// With `dirs`, only the font files of those folders are tried, in name
// order (at most kMaxFolderFaces of them), and none of the machine's.
// Files are read once per process; the lock is not held while they are parsed.
inline constexpr std::size_t kMaxFolderFaces = 64;
std::optional<std::pair<SharedFace, std::uint32_t>> cjk_fallback_glyph(char32_t c, std::string_view ordering,
                                                                       const std::vector<std::string>& dirs = {});

// The bundled file name the standard 14 name or style stands for.
std::string_view bundled_file_for(std::string_view name, const fonts::FontStyleHint& style);

}  // namespace quira::renderer

// Type 3 glyph procedures as display lists. The interpreter interprets each
// procedure once per interpretation, under the font's /Resources (else those
// of the content showing the text), and hands every Type 3 Text entry the
// lists of its glyphs. Drawing them under the glyph matrix is the
// renderer's (render/type3_draw.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "content/draw_command.h"
#include "fonts/font_cache.h"
#include "fonts/text_state.h"
#include "pdf/object.h"

namespace quira {

class ContentStreamInterpreter;
struct TextState;

// One glyph procedure, interpreted from the identity CTM: its entries are
// in glyph space.
struct Type3Glyph {
  DisplayList commands;
  // d0, or neither operator: the procedure paints its own colours. After d1
  // only its shapes count, painted in the text's colour.
  bool colored = true;
};
using SharedType3Glyph = std::shared_ptr<const Type3Glyph>;

// The glyphs of one shown string.
struct Type3Run {
  Matrix font_matrix{0.001, 0, 0, 0.001, 0, 0};  // glyph space to text space
  std::vector<SharedType3Glyph> glyphs;          // one per code; null draws nothing
};

namespace graphics {

// Type 3 procedures open at once (a glyph showing text in a Type 3 font
// showing ...); deeper glyphs draw nothing. Real fonts never nest, and the
// bound keeps a font whose glyphs show each other off the stack.
inline constexpr std::size_t kMaxType3Nesting = 4;

// The colour a coloured procedure paints where it never set one, with the
// alpha of its own graphics state: the renderer puts the text's colour in
// its place. Colour operators never give it (their values lie in 0..1).
inline constexpr double kInheritedColourMark = -4096;
inline constexpr Rgba kInheritedColour{kInheritedColourMark, kInheritedColourMark, kInheritedColourMark, 1};
bool is_inherited_colour(const Rgba& c);

// The procedures one interpretation has interpreted, shared with its nested
// interpreters through the budget. Keyed by font object (or record, for a
// font given directly) and the resources the procedures run under.
class Type3GlyphCache {
 public:
  // Procedures interpreted so far.
  std::size_t interpretations() const { return interpretations_; }

  // The run of a string shown in the Type 3 font `font` under the resource
  // name `font_name` of the interpreter's resources.
  std::shared_ptr<const Type3Run> run(ContentStreamInterpreter& interp, const PdfFontWidths& font,
                                      std::string_view font_name, std::span<const std::uint32_t> codes);

 private:
  struct FontEntry {
    FontRecord record;  // kept so that its address names only this font
    bool own_resources = false;
    std::optional<PdfObject> resources;
    std::map<std::string, SharedType3Glyph, std::less<>> glyphs;
    std::set<std::string, std::less<>> open;  // procedures being interpreted
  };
  FontEntry& font_entry(ContentStreamInterpreter& interp, const PdfFontWidths& font, std::string_view font_name);
  SharedType3Glyph glyph(ContentStreamInterpreter& interp, FontEntry& entry, const PdfFontWidths& font,
                         std::uint32_t code);

  // (object number + 1, generation) of a referenced font, else (0, record address).
  std::map<std::pair<std::uint64_t, std::uintptr_t>, std::vector<std::unique_ptr<FontEntry>>> fonts_;
  std::size_t open_ = 0;
  std::size_t interpretations_ = 0;
};

// The procedure name of a code: its /Differences name, else "g" and the
// code in upper-case hexadecimal (code 65 gives "g41").
std::string type3_glyph_name(const PdfFontWidths& font, std::uint32_t code);

// The run of a string shown in a Type 3 font by the interpreter: `cache`,
// the interpretation's (made here on first use), gives its glyphs.
std::shared_ptr<const Type3Run> type3_glyph_run(ContentStreamInterpreter& interp,
                                                std::shared_ptr<Type3GlyphCache>& cache, const PdfFontWidths& font,
                                                std::string_view font_name, std::span<const std::uint32_t> codes);

}  // namespace graphics
}  // namespace quira

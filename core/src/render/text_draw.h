// Drawing one Text display-list entry: per character a coverage bitmap from
// the embedded program, else the fallback face, else a CJK face, through the
// per-render glyph cache at quarter-pixel positions; filled, ringed and added
// to the text clip as the render mode says; boxes for printable ASCII that no
// face has. Faces are found in draw_font; the executor calls this per entry.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/draw_command.h"
#include "render/canvas.h"
#include "render/draw_font.h"
#include "render/glyph_cache.h"

namespace quira::renderer {

// The device rows [top, bottom) a text entry's glyph bitmaps reach on any
// canvas of the page, whatever rows the canvas holds (top >= bottom: none).
// Not `known` when the entry paints in ways not followed here (outlines too
// large for bitmaps, boxes for missing glyphs, clipping modes).
struct TextRows {
  bool known = true;
  std::int64_t top = INT64_MAX;
  std::int64_t bottom = INT64_MIN;
};

// `fonts` may be null: every glyph then comes from the fallback face.
// Without a cache the entry uses one of its own. Returns the rows it reached.
// `cjk_font_dirs` as RenderOptions has them; null: the machine's faces.
TextRows draw_text(Rasterizer& canvas, const DrawCommand::Text& text, const EmbeddedFontMap* fonts,
                   GlyphCache* cache = nullptr, const std::vector<std::string>* cjk_font_dirs = nullptr);

// The font records of the list's text entries by resource name (a record
// met under a name already taken gets a key of its own), for
// build_embedded_font_cache.
std::map<std::string, graphics::FontRecord, std::less<>> font_records_of(std::span<const DrawCommand> commands);

// The glyph outline in text space for one em (y up); none when no face can
// give it. Glyphs too large for a bitmap are filled from it.
std::optional<Path> glyph_outline(const EmbeddedFont* embedded, const FtFace* fallback, std::uint32_t glyph_id,
                                  char32_t unicode);

// What a render mode paints: the mode the glyph blit gets (-1: no blit) and
// the ring's colour (none, the entry's colour, the stroke colour).
struct TextModeRule {
  int blit_mode = -1;
  enum class Ring : std::uint8_t { None, EntryColour, StrokeColour } ring = Ring::None;
};
TextModeRule text_mode_rule(std::int32_t render_mode);

// Blits shared with Type 3 glyphs. Modes 4 and up add to the text clip when
// the canvas collects one; mode 7 paints nothing.
void blit_glyph_upright(Rasterizer& canvas, const CachedGlyph& glyph, const Rgba& colour, int mode, double left_x,
                        double baseline_y, double ratio);
void blit_glyph_transformed(Rasterizer& canvas, const CachedGlyph& glyph, const Rgba& colour, int mode,
                            double origin_x, double baseline_y, const Matrix& t, double n);

// The stroking modes' ring: radius from the line width and the CTM, 1 to 8
// pixels; the ring is the disc dilation minus the fully covered interior.
int ring_radius(double line_width, const Matrix& ctm, double scale);
CachedGlyph outline_ring(const CachedGlyph& glyph, int radius);

// Rows f0..f1 of the ascender-to-descender height that the box of a
// printable ASCII character covers.
std::array<double, 2> fallback_box_rows(char32_t c);

// Characters with a CJK face lookup when the fallback face lacks them.
bool is_cjk_fallback_char(char32_t c);

}  // namespace quira::renderer

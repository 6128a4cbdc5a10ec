// The display-list executor: walks a list of DrawCommand entries once, in
// order, and turns each into canvas operations (paths, clips, saved states,
// soft masks, transparency groups). The canvas owns all painting state; text,
// images and shadings are drawn by their own modules.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/draw_command.h"
#include "render/canvas.h"
#include "render/draw_font.h"
#include "render/stroke.h"

namespace quira {

class Document;

namespace renderer {
class SoftMaskCache;  // render/soft_mask_render.h
}

// What the executor carries besides the canvas and the list; read only.
struct RenderContext {
  const Document& document;
  // 0 for a page or an annotation, one more per soft mask being rendered.
  std::uint32_t soft_mask_depth = 0;
  // Embedded programs by font name; null: text uses fallback faces only.
  const renderer::EmbeddedFontMap* fonts = nullptr;
  // The render's glyph bitmaps; null: each text entry rasterises its own.
  renderer::GlyphCache* glyphs = nullptr;
  // The render's soft-mask identities; null: each record is its own mask.
  renderer::SoftMaskCache* soft_masks = nullptr;
  // Canvas pixels per output pixel along each axis (2 for a supersampled
  // page): images decoded when drawn need only the output size.
  std::uint32_t supersample = 1;
  // RenderOptions::cjk_font_dirs; null: the machine's faces.
  const std::vector<std::string>* cjk_font_dirs = nullptr;
};

namespace renderer {

// Never fails: an entry that cannot be drawn is skipped.
void execute_commands(Rasterizer& canvas, std::span<const DrawCommand> commands, const RenderContext& context);

// Device rows [top, bottom) an entry can paint on a canvas with `mapping`:
// found beforehand for paths, strokes, images and shadings with a path;
// every row for the rest (state, groups, soft masks, text, full shadings)
// until a band learns a text entry's rows by drawing it.
struct PaintRows {
  std::int32_t top = INT32_MIN;
  std::int32_t bottom = INT32_MAX;
};
std::vector<PaintRows> paint_rows(std::span<const DrawCommand> commands, const raster::PageMapping& mapping);
// execute_commands on a band of the page, skipping the entries (rows[i] for
// commands[i]) that paint none of the canvas's rows: those would change
// none of its pixels. The bands of a page share `rows`: the first band to
// draw a text entry stores the rows its glyphs reach, and the bands after
// it skip the entry where it paints none of theirs (each bound is stored
// and read alone, so a band drawing at the same time sees it or not).
void execute_band(Rasterizer& canvas, std::span<const DrawCommand> commands, std::span<PaintRows> rows,
                  const RenderContext& context);

raster::StrokeStyle raster_style(const StrokeStyle& style);

// The canvas's view of a soft-mask record: rendering its group form runs
// the executor again one soft-mask level deeper. None without a record.
std::optional<SoftMaskSource> soft_mask_source(const SharedSoftMask& mask, const RenderContext& context);

}  // namespace renderer
}  // namespace quira

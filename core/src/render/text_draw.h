// Drawing one Text display-list entry: per character the glyph of the
// embedded program, else of the fallback face by Unicode; filled, stroked
// and added to the text clip as the render mode says. Faces are found in
// draw_font; the executor calls this for every Text entry.
#pragma once

#include "content/draw_command.h"
#include "render/canvas.h"
#include "render/draw_font.h"

namespace quira::renderer {

// `fonts` may be null: every glyph then comes from the fallback face.
void draw_text(Rasterizer& canvas, const DrawCommand::Text& text, const EmbeddedFontMap* fonts);

// The glyph outline in text space for one em (y up); none when no face can
// give it. Exposed for tests.
std::optional<Path> glyph_outline(const EmbeddedFont* embedded, const FtFace* fallback, std::uint32_t glyph_id,
                                  char32_t unicode);

}  // namespace quira::renderer

// Drawing a page's annotations after its content: from the normal appearance
// stream, fitted to the annotation's rectangle, or else from a simple
// built-in drawing chosen by subtype. Creating and editing annotations (and
// their appearance streams) belongs to the markup module.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "content/draw_command.h"
#include "pdf/matrix.h"
#include "pdf/object.h"

namespace quira {

class Document;
class Rasterizer;

namespace renderer {

// Zigzag steps of one squiggly underline (3 units each, far wider than any
// page); a hostile rectangle cannot make it draw lines for minutes.
inline constexpr std::size_t kMaxSquigglySteps = 100'000;

// Draws one annotation dictionary in page space; reports nothing.
// `cjk_font_dirs` as RenderOptions has them.
void render_annotation(Rasterizer& canvas, const PdfObject& annotation, const Document& doc,
                       const std::vector<std::string>& cjk_font_dirs = {});

double annot_border_width(const PdfObject& annotation, const Document& doc);
std::optional<std::array<double, 3>> annot_interior_color(const PdfObject& annotation, const Document& doc);

// The normal appearance stream chosen by /AS (else "Yes", else "On");
// none when the annotation has no usable one.
const PdfObject* normal_appearance(const PdfObject& annotation, const Document& doc);

// Maps the appearance's form space onto the page: its /Matrix, then the fit
// of the /Matrix-transformed /BBox onto the normalised rectangle.
Matrix appearance_matrix(const PdfObject& appearance, const std::array<double, 4>& rect);
// The appearance's entries wrapped for drawing: saved state, a clip to the
// /BBox and every entry moved by the appearance matrix.
DisplayList appearance_commands(const PdfObject& appearance, const std::array<double, 4>& rect,
                                const DisplayList& content);

}  // namespace renderer
}  // namespace quira

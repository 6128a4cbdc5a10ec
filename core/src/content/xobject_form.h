// A form XObject interpreted on its own, for the renderer: the display list
// of a soft mask's group form, moved by the form's matrix and a given one.
// Drawing forms met by Do inside content is the interpreter's handle_xobject.
#pragma once

#include <optional>

#include "content/draw_command.h"
#include "fonts/font_cache.h"
#include "pdf/object.h"

namespace quira {

class Document;

struct FormCommands {
  DisplayList commands;
  graphics::FontCache fonts;  // the records its interpretation read
};

namespace graphics {

// Interprets `form` with a fresh interpreter (form and tiling depth 0)
// under its own /Resources, else `fallback_resources`: Save, the /BBox clip,
// every entry moved by the form's /Matrix then `matrix`, Restore. A form that
// is no stream, or content that fails, gives the brackets around nothing.
FormCommands form_xobject_commands(const Document& doc, const PdfObject& form, const Matrix& matrix,
                                   const std::optional<PdfObject>& fallback_resources);

}  // namespace graphics
}  // namespace quira

// Tiling patterns: the cell's content repeated over the painted area.
#include "content/interpreter.h"

namespace quira {

bool ContentStreamInterpreter::emit_tiling_pattern(DisplayList&, const Path&, const GraphicsState&, FillRule,
                                                   const PdfObject&, const Matrix&) {
  warn_once(kWarnTiling, "tiling patterns are painted by their fallback colour only");
  return false;
}

}  // namespace quira

// The interpreter's image emission: image XObjects and inline images become
// Image entries holding shared decoded samples.
#include "content/interpreter.h"

namespace quira {

void ContentStreamInterpreter::emit_image(const PdfObject&, const GraphicsState&, DisplayList&) {
  warn_once(kWarnImage, "images are not drawn yet");
}

}  // namespace quira

// Redaction of what content draws from outside the stream: image and form
// XObjects ("Do") and inline images. Images under an area lose the pixels
// there (or vanish when covered whole); forms under an area are redacted
// by running the engine on their own content. Objects this page alone uses
// change in place; shared ones are copied under a fresh name. Everything
// is asked for as a Mutation; nothing is written during the run.
#pragma once

#include "markup/redaction_lexer.h"

namespace quira::redaction {

struct Run;
struct Instr;

void draw_xobject(Run& run, const Instr& in);
void draw_inline_image(Run& run, const InlineImage& image, Range range);

}  // namespace quira::redaction

// The soft mask a graphics-state dictionary sets: created once per gs, never
// changed, shared between states, display-list entries and the renderer's
// mask cache (which keys it by what defines the mask). Parsing it belongs to
// the graphics-state dictionary code; drawing it to the renderer.
#pragma once

#include "content/shared_records.h"
#include "pdf/matrix.h"
#include "pdf/object.h"
#include "pdf/paint.h"

namespace quira {

struct SoftMaskSpec {
  PdfObject group;               // copy of the resolved /G form, always a stream
  Matrix matrix;                 // CTM when the gs ran; the group is drawn with it
  Rgba backdrop{0, 0, 0, 1};     // luminosity backdrop; black for alpha masks
  SharedFunction transfer;       // /TR, none for a name or a function that did not parse
  bool luminosity = false;       // false: alpha mask
  // The resolved /TR the transfer was parsed from (null without one): with
  // the fields above it says what the mask is, for the renderer's cache.
  PdfObject transfer_source;
};

}  // namespace quira

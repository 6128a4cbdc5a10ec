// Builders for the redaction tests: a document with a page whose resources
// hold fonts of each kind, and one call that runs the engine over content.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/redaction_records.h"
#include "pdf/document.h"

namespace quira::redaction::testing {

// The objects the tests write their dictionaries and arrays with.
inline PdfObject name(std::string n) { return PdfObject::name(std::move(n)); }
inline PdfObject integer(std::int64_t v) { return PdfObject::integer(v); }
inline PdfObject ref(ObjectId id) { return PdfObject::reference(id); }
inline PdfObject reals(std::initializer_list<double> values) {
  PdfObject::Array items;
  for (double v : values) items.push_back(PdfObject::real(v));
  return PdfObject::array(std::move(items));
}

// Resources with /F1 Helvetica (simple), /F2 a Type 3 font whose glyphs
// are 50 of 100 glyph units wide, /F3 a flipped Type 3 font, /F4 a
// Type0 Identity-V font with default vertical metrics and 1000-wide CIDs,
// and /F5 a Type0 Identity-H font of the same widths.
PdfObject font_resources(Document& doc);

Area area(const Rect& rect, const Rgb& fill = {0, 0, 0}, bool sample_background = false);

struct Redacted {
  std::string text;
  bool changed = false;
  RedactionResult counts;
  std::vector<Mutation> mutations;
};

// One run over the content with areas of the given rectangles.
Redacted redact(const Document& doc, std::string_view content, const std::vector<Rect>& rects,
                const PdfObject* resources = nullptr, bool images_only = false);

}  // namespace quira::redaction::testing

// Small builders of PDF font objects for the font record tests: values,
// arrays, dictionaries and streams, and a document to hold referenced ones.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/document.h"
#include "pdf/object.h"

namespace quira::graphics::testing {

inline PdfObject name(std::string text) { return PdfObject::name(std::move(text)); }
inline PdfObject integer(std::int64_t v) { return PdfObject::integer(v); }
inline PdfObject real(double v) { return PdfObject::real(v); }
inline PdfObject str(std::string bytes) { return PdfObject::string(std::move(bytes)); }
inline PdfObject arr(std::initializer_list<PdfObject> items) { return PdfObject::array(PdfObject::Array(items)); }
inline PdfObject dict(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) {
  return PdfObject::dict(Dictionary(pairs));
}
inline PdfObject stream(std::string_view bytes, std::initializer_list<std::pair<std::string_view, PdfObject>> pairs = {}) {
  return PdfObject::stream(Dictionary(pairs), Bytes(bytes.begin(), bytes.end()));
}
inline PdfObject stream_of(const Bytes& bytes) { return PdfObject::stream(Dictionary{}, bytes); }
inline PdfObject ref(ObjectId id) { return PdfObject::reference(id); }

}  // namespace quira::graphics::testing

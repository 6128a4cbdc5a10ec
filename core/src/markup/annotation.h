// The in-memory form of a page annotation and its conversion to and from a
// PDF annotation dictionary: the kinds this model knows, the rectangle and
// the record with the keys the engine writes or shows. Reading is lenient
// (a key of the wrong kind counts as absent) and never follows references.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira::annotations {

// Strokes and numbers read from one /InkList; the rest is dropped.
inline constexpr std::size_t kMaxInkStrokes = 4096;
inline constexpr std::size_t kMaxInkNumbers = 131072;

enum class AnnotationType : std::uint8_t {
  Text,
  FreeText,
  Line,
  Square,
  Circle,
  Highlight,
  Underline,
  StrikeOut,
  Squiggly,
  Stamp,
  Ink,
  Link,
  Popup,
};

// The variant name, which is also its /Subtype.
std::string_view to_string(AnnotationType type);
// The variant whose /Subtype is exactly this text (case-sensitive).
std::optional<AnnotationType> from_pdf_name(std::string_view name);

// PDF user space of the page, stored as given (x1 may exceed x2).
struct Rect {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;

  PdfObject to_pdf_array() const;
  double width() const;   // |x2 - x1|
  double height() const;  // |y2 - y1|
};

using Rgb = std::array<double, 3>;

struct Annotation {
  Annotation(AnnotationType type, Rect r) : annot_type(type), rect(r) {}

  AnnotationType annot_type;
  Rect rect;
  std::optional<std::string> contents;  // UTF-8
  std::optional<std::string> author;    // UTF-8
  std::optional<Rgb> color;
  std::optional<double> opacity;
  std::optional<std::vector<double>> quad_points;
  std::optional<Rgb> interior_color;
  std::optional<double> border_width;
  std::optional<std::string> name;  // without the slash
  std::optional<std::vector<std::vector<double>>> ink_list;
  std::optional<ObjectId> parent;
  std::optional<std::array<double, 4>> line_endpoints;
  std::optional<ObjectId> obj_id;  // where it was found; never written

  // The annotation dictionary; texts as PDF text strings. Never fails.
  PdfObject to_pdf_object() const;
  // None unless the object (a dictionary, or a stream's) has a known
  // /Subtype and a /Rect of four numbers.
  static std::optional<Annotation> from_pdf_object(const PdfObject& object, std::optional<ObjectId> id);

  Annotation with_contents(std::string text) const;
  // Clamped to 0..1; NaN stays NaN.
  Annotation with_opacity(double value) const;
  Annotation with_quad_points(std::vector<double> points) const;
};

// Rich text (/RC) as plain text: tags dropped, the seven entities decoded,
// trimmed. Linear in the text's length.
std::string strip_rich_text(std::string_view markup);

}  // namespace quira::annotations

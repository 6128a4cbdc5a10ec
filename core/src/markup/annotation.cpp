/*
 * Converts annotations between PDF dictionaries and the Annotation value type. from_pdf_object
 * needs a known Subtype and a numeric Rect and leaves any other entry it cannot use empty;
 * to_pdf_object writes only the optional fields that are set. The small readers at the top share
 * one habit: a missing or wrongly typed entry gives no value instead of an error. The with_
 * methods return changed copies, so an existing annotation is not altered by them.
 */
#include "markup/annotation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pdf/text_string.h"
#include "text_edit/codecs.h"

namespace quira::annotations {

namespace {

// The position is the link to AnnotationType: to_string indexes this table with the enum value and
// from_pdf_name casts a position back. A new type must take the same place in both.
constexpr std::array<std::string_view, 13> kTypeNames = {
    "Text",      "FreeText", "Line",  "Square", "Circle", "Highlight", "Underline",
    "StrikeOut", "Squiggly", "Stamp", "Ink",    "Link",   "Popup",
};

PdfObject real_array(const double* values, std::size_t count) {
  PdfObject::Array items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) items.push_back(PdfObject::real(values[i]));
  return PdfObject::array(std::move(items));
}

PdfObject real_array(const std::vector<double>& values) { return real_array(values.data(), values.size()); }

PdfObject text_string(std::string_view text) { return PdfObject::string(text::encode_pdf_text(text)); }

bool has_visible_text(std::string_view text) { return !text_edit::trim_ws(text).empty(); }

// The decoded text of a direct string entry that holds more than white space.
std::optional<std::string> visible_text(const Dictionary& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  const std::string* bytes = value ? value->string_if() : nullptr;
  if (!bytes) return std::nullopt;
  // Decoded before the test, because white space can only be judged on the text and not on the
  // stored bytes. The text is returned untrimmed.
  std::string decoded = text::decode_pdf_text(*bytes);
  if (!has_visible_text(decoded)) return std::nullopt;
  return decoded;
}

// The numeric elements in order, at most `limit` of them.
std::vector<double> numbers_of(const PdfObject::Array& items, std::size_t limit) {
  std::vector<double> out;
  for (const PdfObject& item : items) {
    if (out.size() >= limit) break;
    // Elements that are not numbers are skipped and later ones move up; leading_numbers, by
    // contrast, rejects the entry when one of its first N is not a number.
    if (auto v = item.number_if()) out.push_back(*v);
  }
  return out;
}

// The first N elements when there are at least N and each is a number.
template <std::size_t N>
std::optional<std::array<double, N>> leading_numbers(const Dictionary& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  const auto* items = value ? value->array_if() : nullptr;
  // A longer array is accepted and its tail ignored.
  if (!items || items->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    auto v = (*items)[i].number_if();
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<std::vector<double>> number_list(const Dictionary& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  const auto* items = value ? value->array_if() : nullptr;
  if (!items) return std::nullopt;
  // An empty array gives an empty list, which to_pdf_object writes again as an empty array; only a
  // missing or wrongly typed entry gives none.
  return numbers_of(*items, items->size());
}

std::optional<std::vector<std::vector<double>>> ink_strokes(const Dictionary& dict) {
  const PdfObject* value = dict.get("InkList");
  const auto* items = value ? value->array_if() : nullptr;
  if (!items) return std::nullopt;
  std::vector<std::vector<double>> strokes;
  // One budget for all strokes together, so many medium strokes cannot add up to more than one
  // huge one could. Empty strokes use none of it, which is why the strokes are limited separately.
  std::size_t numbers_left = kMaxInkNumbers;
  for (const PdfObject& item : *items) {
    if (strokes.size() >= kMaxInkStrokes || numbers_left == 0) break;
    const auto* stroke = item.array_if();
    if (!stroke) continue;
    strokes.push_back(numbers_of(*stroke, numbers_left));
    // Cannot wrap below zero, since numbers_of returned at most numbers_left values. With 10 left,
    // two strokes of 6 numbers keep 6 and 4, and the loop then ends.
    numbers_left -= strokes.back().size();
  }
  return strokes;
}

std::optional<std::string> contents_of(const Dictionary& dict) {
  // Blank Contents count as missing, so the rich text in RC gets its turn; if that is blank once
  // stripped, there are no contents.
  if (auto contents = visible_text(dict, "Contents")) return contents;
  const PdfObject* rc = dict.get("RC");
  const std::string* bytes = rc ? rc->string_if() : nullptr;
  if (!bytes) return std::nullopt;
  std::string plain = strip_rich_text(text::decode_pdf_text(*bytes));
  if (plain.empty()) return std::nullopt;
  return plain;
}

// Every occurrence replaced in one left-to-right pass.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The search goes on after the match, so text just inserted is not searched again in this pass.
  // `from` must not be empty: it would match at the same place without end.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

std::string_view to_string(AnnotationType type) { return kTypeNames[static_cast<std::size_t>(type)]; }

std::optional<AnnotationType> from_pdf_name(std::string_view name) {
  auto it = std::find(kTypeNames.begin(), kTypeNames.end(), name);
  if (it == kTypeNames.end()) return std::nullopt;
  return static_cast<AnnotationType>(it - kTypeNames.begin());
}

PdfObject Rect::to_pdf_array() const {
  const double values[] = {x1, y1, x2, y2};
  return real_array(values, 4);
}

// The absolute value allows the two corners to be given in either order.
double Rect::width() const { return std::fabs(x2 - x1); }
double Rect::height() const { return std::fabs(y2 - y1); }

std::string strip_rich_text(std::string_view markup) {
  std::string text;
  text.reserve(markup.size());
  bool in_tag = false;
  for (char c : markup) {
    // A single flag is enough because tags do not nest. Both angle brackets are dropped wherever
    // they stand, and an opening one that is never closed drops the rest of the text.
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      text += c;
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&lt;", "<"},   {"&gt;", ">"},   {"&amp;", "&"},  {"&quot;", "\""},
      {"&apos;", "'"}, {"&#13;", "\n"}, {"&#10;", "\n"},
  };
  // Entities are replaced only after the tags are gone, so a decoded angle bracket is kept as
  // text. The passes run in table order, and each sees what the earlier ones produced.
  for (const auto& [entity, replacement] : kEntities) text = replace_all(text, entity, replacement);
  return std::string(text_edit::trim_ws(text));
}

PdfObject Annotation::to_pdf_object() const {
  Dictionary d;
  d.set("Type", PdfObject::name("Annot"));
  d.set("Subtype", PdfObject::name(std::string(to_string(annot_type))));
  d.set("Rect", rect.to_pdf_array());
  // Value 4 is the Print bit of the PDF annotation flags. from_pdf_object does not read F, so
  // every annotation is written with just this flag.
  d.set("F", PdfObject::integer(4));
  if (contents) d.set("Contents", text_string(*contents));
  if (author) d.set("T", text_string(*author));
  if (color) d.set("C", real_array(color->data(), 3));
  if (opacity) d.set("CA", PdfObject::real(*opacity));
  if (quad_points) d.set("QuadPoints", real_array(*quad_points));
  if (interior_color) d.set("IC", real_array(interior_color->data(), 3));
  // The first two numbers are the corner radii, here square corners; the third is the width, which
  // from_pdf_object reads back.
  if (border_width)
    d.set("Border",
          PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::real(*border_width)}));
  if (name) d.set("Name", PdfObject::name(*name));
  if (ink_list) {
    PdfObject::Array strokes;
    for (const auto& stroke : *ink_list) strokes.push_back(real_array(stroke));
    d.set("InkList", PdfObject::array(std::move(strokes)));
  }
  if (line_endpoints) d.set("L", real_array(line_endpoints->data(), 4));
  if (parent) d.set("Parent", PdfObject::reference(*parent));
  return PdfObject::dict(std::move(d));
}

std::optional<Annotation> Annotation::from_pdf_object(const PdfObject& object, std::optional<ObjectId> id) {
  // This test is what allows dict_if() to be dereferenced unchecked on the next line.
  if (!object.is_dict() && !object.is_stream()) return std::nullopt;
  const Dictionary& d = *object.dict_if();
  const PdfObject* subtype = d.get("Subtype");
  const std::string* subtype_name = subtype ? subtype->name_if() : nullptr;
  auto type = subtype_name ? from_pdf_name(*subtype_name) : std::nullopt;
  auto rect = leading_numbers<4>(d, "Rect");
  // Without a known type or four Rect numbers there is no annotation; everything read below is
  // optional.
  if (!type || !rect) return std::nullopt;

  Annotation a(*type, Rect{(*rect)[0], (*rect)[1], (*rect)[2], (*rect)[3]});
  // No Document is passed in, so entries held as indirect references are not followed here; Parent
  // alone is read as a reference.
  a.contents = contents_of(d);
  a.author = visible_text(d, "T");
  // Needs three leading numbers, so a grey colour with a single component leaves the field empty.
  a.color = leading_numbers<3>(d, "C");
  if (const PdfObject* ca = d.get("CA")) a.opacity = ca->number_if();
  a.quad_points = number_list(d, "QuadPoints");
  a.interior_color = leading_numbers<3>(d, "IC");
  if (const PdfObject* border = d.get("Border")) {
    const auto* items = border->array_if();
    if (items && items->size() >= 3) a.border_width = (*items)[2].number_if();
  }
  if (const PdfObject* n = d.get("Name"); n && n->name_if()) a.name = *n->name_if();
  a.ink_list = ink_strokes(d);
  if (const PdfObject* p = d.get("Parent")) a.parent = p->reference_if();
  a.line_endpoints = leading_numbers<4>(d, "L");
  a.obj_id = id;
  return a;
}

Annotation Annotation::with_contents(std::string text) const {
  Annotation copy = *this;
  // Stored as given, even when blank, although visible_text would read a blank entry back as
  // missing. The copy keeps obj_id as well.
  copy.contents = std::move(text);
  return copy;
}

Annotation Annotation::with_opacity(double value) const {
  Annotation copy = *this;
  // Clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0; NaN is stored unchanged. from_pdf_object
  // does not clamp, so a parsed opacity may lie outside this range.
  copy.opacity = std::isnan(value) ? value : std::min(std::max(value, 0.0), 1.0);
  return copy;
}

Annotation Annotation::with_quad_points(std::vector<double> points) const {
  Annotation copy = *this;
  copy.quad_points = std::move(points);
  return copy;
}

}  // namespace quira::annotations

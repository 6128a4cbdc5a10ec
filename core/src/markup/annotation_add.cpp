/*
 * Builds annotation dictionaries and their appearance streams, stores them in the document and
 * links them into a page. The highlight, line and area shortcuts fill an Annotation and pass it to
 * add_annotation, while add_link writes its dictionary itself. Both routes resolve the page
 * through target_page before storing and finish in attach_to_page. Appearance content uses a space
 * whose origin is the rectangle's x1, y1 corner, so markup needs only a width and height and ink
 * points are shifted.
 */
#include "markup/annotation_add.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "content/stamp_common.h"

namespace quira::annotations {

namespace {

using content::format_number;

bool is_text_markup(AnnotationType type) {
  return type == AnnotationType::Highlight || type == AnnotationType::Underline ||
         type == AnnotationType::StrikeOut || type == AnnotationType::Squiggly;
}

// Yields operands only; the caller appends rg to fill or RG to stroke. Components are written as
// given, without clamping.
std::string rgb_operands(const Rgb& c) {
  return format_number(c[0]) + " " + format_number(c[1]) + " " + format_number(c[2]);
}

// The name GS0 must match the key add_annotation puts in the form's /ExtGState. Quad points are
// not consulted: the mark spans the whole rectangle even when they describe several lines.
std::string markup_content(const Annotation& a, double w, double h) {
  const std::string colour = rgb_operands(a.color.value_or(Rgb{1, 1, 0}));
  std::string out = "/GS0 gs\n";
  if (a.annot_type == AnnotationType::Highlight)
    return out + colour + " rg\n0 0 " + format_number(w) + " " + format_number(h) + " re f\n";
  out += colour + " RG\n1 w\n";
  if (a.annot_type == AnnotationType::StrikeOut) {
    // Half the height, so a box 12 high is struck through at y 6.
    const std::string mid = format_number(h * 0.5);
    return out + "0 " + mid + " m " + format_number(w) + " " + mid + " l S\n";
  }
  // Underline and Squiggly both end here, as a straight line along the bottom edge.
  return out + "0 0 m " + format_number(w) + " 0 l S\n";
}

// Dereferences ink_list unchecked, so it may be called only when the list is set; add_annotation
// tests that first.
std::string ink_content(const Annotation& a) {
  std::string out = rgb_operands(a.color.value_or(Rgb{0, 0, 0})) + " RG\n";
  out += format_number(a.border_width.value_or(2)) + " w\n1 J 1 j\n";
  // Moves a page point into form space: with x1 100 and y1 200, the point 110 205 becomes 10 5.
  auto point = [&](const std::vector<double>& s, std::size_t i) {
    return format_number(s[i] - a.rect.x1) + " " + format_number(s[i + 1] - a.rect.y1);
  };
  for (const auto& stroke : *a.ink_list) {
    // Fewer than four numbers make less than two points, which leaves no segment to draw.
    if (stroke.size() < 4) continue;
    out += point(stroke, 0) + " m\n";
    // The bound drops an odd trailing number: of five numbers, only the pair at 2 and 3 is read
    // after the starting point.
    for (std::size_t i = 2; i + 1 < stroke.size(); i += 2) out += point(stroke, i) + " l\n";
    out += "S\n";
  }
  return out;
}

// Enough of a scheme for the message; a hostile URI cannot make it huge.
constexpr std::size_t kMaxReportedScheme = 64;

// Throws for a URI that is not http, https or mailto (in any case).
void check_link_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  // Without a colon, find gives npos and min picks the limit, so the message quotes the first 64
  // bytes of the text.
  std::string scheme(uri.substr(0, std::min(colon, kMaxReportedScheme)));
  std::string lower = scheme;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  // The npos test matters: a bare "http" with no colon would otherwise match an allowed scheme.
  const bool allowed =
      colon != std::string_view::npos && (lower == "http" || lower == "https" || lower == "mailto");
  if (!allowed) throw PdfError::other(fmt::format("Unsupported link URI scheme: {}", scheme));
}

// NaN loses to the other operand, as the rectangle rules ask.
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
// With both operands NaN the result is still NaN, here as in min_of.
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

}  // namespace

// The /BBox starts at 0 0, so content must be relative to that corner. Ink passes no resources
// because its operators name none.
PdfObject form_appearance(double width, double height, std::optional<Dictionary> resources,
                          std::string_view content) {
  Dictionary d;
  d.set("Type", PdfObject::name("XObject"));
  d.set("Subtype", PdfObject::name("Form"));
  d.set("BBox", Rect{0, 0, width, height}.to_pdf_array());
  if (resources) d.set("Resources", PdfObject::dict(std::move(*resources)));
  const auto bytes = as_bytes(content);
  return PdfObject::stream(std::move(d), Bytes(bytes.begin(), bytes.end()));
}

// The entry is a reference because PDF streams have to be indirect objects.
PdfObject normal_appearance_entry(ObjectId appearance) {
  return PdfObject::dict({{"N", PdfObject::reference(appearance)}});
}

Dictionary helv_resources(ObjectId font) {
  return Dictionary{{"Font", PdfObject::dict({{"Helv", PdfObject::reference(font)}})}};
}

// Replaces any /AP or /F the dictionary already has. The object is added before attach_to_page can
// throw for a missing page, so callers should obtain the page from target_page first.
ObjectId store_printed_annotation(Document& doc, ObjectId page, Dictionary annotation, ObjectId appearance) {
  annotation.set("AP", normal_appearance_entry(appearance));
  annotation.set("F", PdfObject::integer(4));
  const ObjectId id = doc.add_object(PdfObject::dict(std::move(annotation)));
  attach_to_page(doc, page, id);
  return id;
}

ObjectId target_page(const Document& doc, std::size_t page_index) {
  const ObjectId page = doc.page_id(page_index);
  if (!doc.get_object(page)) throw PdfError::object_not_found(page);
  return page;
}

// A page object that is not a dictionary is left as it is, without an error.
void attach_to_page(Document& doc, ObjectId page, ObjectId annotation) {
  PdfObject* page_object = doc.get_object_mut(page);
  if (!page_object) throw PdfError::object_not_found(page);
  Dictionary* dict = page_object->dict_if();
  if (!dict) return;
  const PdfObject reference = PdfObject::reference(annotation);
  PdfObject* annots = dict->get_mut("Annots");
  if (annots && annots->array_if()) {
    annots->array_if()->push_back(reference);
    return;
  }
  // The reference is followed one step and the array extended in place, so the page keeps pointing
  // to the same array object.
  if (auto shared = annots ? annots->reference_if() : std::nullopt) {
    PdfObject* target = doc.get_object_mut(*shared);
    if (target && target->array_if()) {
      target->array_if()->push_back(reference);
      return;
    }
    // Another mutable lookup has run since these pointers were taken, so they are fetched again
    // instead of reused.
    page_object = doc.get_object_mut(page);
    dict = page_object->dict_if();
  }
  // Reached when /Annots is absent, of another kind, or refers to no array; an existing entry is
  // replaced.
  dict->set("Annots", PdfObject::array({reference}));
}

// Types other than text markup and ink with strokes are stored without /AP, which leaves their
// look to the viewer.
ObjectId add_annotation(Document& doc, std::size_t page_index, const Annotation& annotation) {
  const ObjectId page = target_page(doc, page_index);
  const bool markup = is_text_markup(annotation.annot_type);
  const bool ink =
      annotation.annot_type == AnnotationType::Ink && annotation.ink_list && !annotation.ink_list->empty();
  // Content first: a number without a PDF form fails before anything is stored.
  std::string content;
  if (markup) content = markup_content(annotation, annotation.rect.width(), annotation.rect.height());
  if (ink) content = ink_content(annotation);

  // Stored without /AP at first; the entry is added below, once the form has an id.
  const ObjectId id = doc.add_object(annotation.to_pdf_object());
  std::optional<Dictionary> appearance;
  if (markup) {
    // ca is the fill opacity, and Multiply keeps dark page text readable beneath the colour.
    Dictionary gs{{"Type", PdfObject::name("ExtGState")},
                  {"ca", PdfObject::real(annotation.opacity.value_or(0.35))},
                  {"BM", PdfObject::name("Multiply")}};
    const ObjectId gs_id = doc.add_object(PdfObject::dict(std::move(gs)));
    Dictionary resources{{"ExtGState", PdfObject::dict({{"GS0", PdfObject::reference(gs_id)}})}};
    appearance = std::move(resources);
  }
  if (markup || ink) {
    const ObjectId form = doc.add_object(
        form_appearance(annotation.rect.width(), annotation.rect.height(), std::move(appearance), content));
    doc.get_object_mut(id)->dict_if()->set("AP", normal_appearance_entry(form));
  }
  attach_to_page(doc, page, id);
  return id;
}

ObjectId add_highlight(Document& doc, std::size_t page_index, Rect rect, std::optional<Rgb> color) {
  Annotation a(AnnotationType::Highlight, rect);
  a.color = color.value_or(Rgb{1, 1, 0});
  // Corner order is top left, top right, bottom left, bottom right: the rectangle 10 20 110 32
  // gives 10 32 110 32 10 20 110 20.
  a.quad_points = std::vector<double>{rect.x1, rect.y2, rect.x2, rect.y2, rect.x1, rect.y1, rect.x2, rect.y1};
  return add_annotation(doc, page_index, a);
}

ObjectId add_line_annotation(Document& doc, std::size_t page_index, double x1, double y1, double x2,
                             double y2, std::string_view label) {
  // A line from 10 50 to 110 20 gets the box 6 16 114 54, whichever end comes first;
  // line_endpoints keeps the given order.
  const Rect box{min_of(x1, x2) - 4, min_of(y1, y2) - 4, max_of(x1, x2) + 4, max_of(y1, y2) + 4};
  Annotation a = Annotation(AnnotationType::Line, box).with_contents(std::string(label));
  a.line_endpoints = std::array<double, 4>{x1, y1, x2, y2};
  a.color = Rgb{0, 0, 1};
  a.border_width = 1.5;
  return add_annotation(doc, page_index, a);
}

// Nothing is measured here; the label is the caller's finished text.
ObjectId add_area_measurement(Document& doc, std::size_t page_index, Rect rect, std::string_view label) {
  Annotation a = Annotation(AnnotationType::Square, rect).with_contents(std::string(label));
  a.color = Rgb{0, 0, 1};
  a.border_width = 1.5;
  return add_annotation(doc, page_index, a);
}

ObjectId add_link(Document& doc, std::size_t page_index, Rect rect, std::string_view uri) {
  const ObjectId page = target_page(doc, page_index);
  // Checked after the page, so a bad index is reported even when the scheme is unsupported too.
  check_link_scheme(uri);
  Dictionary d;
  d.set("Type", PdfObject::name("Annot"));
  d.set("Subtype", PdfObject::name("Link"));
  d.set("Rect", rect.to_pdf_array());
  // Without /Border, viewers assume a border one unit wide.
  d.set("Border", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(0)}));
  d.set("A", PdfObject::dict({{"S", PdfObject::name("URI")}, {"URI", PdfObject::string(std::string(uri))}}));
  d.set("F", PdfObject::integer(4));
  const ObjectId id = doc.add_object(PdfObject::dict(std::move(d)));
  attach_to_page(doc, page, id);
  return id;
}

}  // namespace quira::annotations

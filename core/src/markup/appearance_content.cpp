/*
 * Turns an annotation's appearance into a form resource of the page and a short operator string
 * that paints it. The dictionary readers supply the rectangle, the hidden state and the stream id,
 * and appearance_fragment takes the rectangle and id. The fragment is only returned; adding it to
 * the page's content is left to the caller.
 */
#include "markup/appearance_content.h"

#include <cmath>

#include "content/pdf_numbers.h"
#include "content/stamp_common.h"
#include "render/annotation_draw.h"

namespace quira::annotations {

namespace {

constexpr content::ResourceErrorTexts kResourceErrors{
    "The page of a drawn appearance is not a dictionary",
    "The page's /Resources does not refer to a dictionary",
    "The page's /Resources is not a dictionary",
    "The page's /XObject entry does not refer to a dictionary",
    "The page's /XObject entry is not a dictionary",
};

// None for a matrix that is singular or nearly so. For 2 0 0 2 10 20 the determinant is 4 and the
// result 0.5 0 0 0.5 -5 -10.
std::optional<Matrix> inverse(const Matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  return Matrix{m.d / det,
                -m.b / det,
                -m.c / det,
                m.a / det,
                (m.c * m.f - m.d * m.e) / det,
                (m.b * m.e - m.a * m.f) / det};
}

// The cm that puts the form where drawing puts it: Do applies the form's
// own /Matrix, so this is the fit of its placed /BBox onto the rectangle.
std::optional<std::string> placement(const Document& doc, const PdfObject& form,
                                     const std::array<double, 4>& rect) {
  const Matrix own = graphics::matrix_from_pdf(doc, form.get("Matrix"));
  const auto undo = inverse(own);
  if (!undo) return std::nullopt;
  // Cancels the form's /Matrix in advance; otherwise a form that scales by 2 would be scaled
  // twice.
  const Matrix fit = Matrix::concat(*undo, renderer::appearance_matrix(form, rect));
  const double values[] = {fit.a, fit.b, fit.c, fit.d, fit.e, fit.f};
  std::string out;
  for (double v : values) {
    if (!std::isfinite(v)) return std::nullopt;
    out += content::format_number(v) + " ";
  }
  return out + "cm";
}

}  // namespace

// Corners keep their stored order, so a width taken from them needs an absolute value.
std::optional<std::array<double, 4>> annotation_rect(const Dictionary& annot) {
  const PdfObject* rect = annot.get("Rect");
  const auto* items = rect ? rect->array_if() : nullptr;
  if (!items || items->size() < 4) return std::nullopt;
  std::array<double, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*items)[i].number_if();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// An /F of 36 (4 + 32) counts as hidden, 4 alone does not; a missing or non-integer /F reads as 0.
bool hidden_annotation(const Dictionary& annot) {
  constexpr std::int64_t kHiddenFlags = 2 | 32;  // Hidden, NoView
  const PdfObject* f = annot.get("F");
  return f && (f->integer_if().value_or(0) & kHiddenFlags) != 0;
}

std::optional<ObjectId> appearance_stream_id(const Document& doc, const Dictionary& annot) {
  const PdfObject* ap = annot.get("AP");
  const Dictionary* ap_dict = ap ? doc.resolve(*ap).dict_if() : nullptr;
  const PdfObject* entry = ap_dict ? ap_dict->get("N") : nullptr;
  if (entry && doc.resolve(*entry).is_dict()) {
    const Dictionary& states = doc.resolve(*entry).as_dict();
    const PdfObject* as = annot.get("AS");
    if (as && as->name_if()) {
      // A state that /AS names but /N lacks gives none; Yes and On are tried only without a name
      // in /AS.
      entry = states.get(*as->name_if());
    } else {
      entry = states.get("Yes");
      if (!entry) entry = states.get("On");
    }
  }
  // A direct entry is refused because the caller registers the form by its object id.
  auto id = entry ? entry->reference_if() : std::nullopt;
  if (!id || !doc.get_object(*id) || !doc.get_object(*id)->is_stream()) return std::nullopt;
  return id;
}

// The form id must be that of an existing stream, as appearance_stream_id ensures, because it is
// dereferenced untested.
std::optional<std::string> appearance_fragment(Document& doc, ObjectId page, ObjectId form,
                                               const std::array<double, 4>& rect, std::string_view prefix) {
  // Computed first, so a form that cannot be placed leaves the document unchanged.
  auto cm = placement(doc, *doc.get_object(form), rect);
  if (!cm) return std::nullopt;
  Dictionary& dict = doc.get_object_mut(form)->as_stream().dict;
  dict.set("Type", PdfObject::name("XObject"));
  dict.set("Subtype", PdfObject::name("Form"));
  if (!dict.get("BBox") || !dict.get("BBox")->array_if())
    dict.set("BBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0),
                                       PdfObject::real(std::fabs(rect[2] - rect[0])),
                                       PdfObject::real(std::fabs(rect[3] - rect[1]))}));
  // The object number keeps forms under one prefix apart: prefix Fm and object 12 give Fm12.
  const std::string name = std::string(prefix) + std::to_string(form.id);
  content::ensure_own_resources(doc, page);
  const content::ResourceSlot slot = content::locate_resource_slot(doc, page, "XObject", kResourceErrors);
  content::insert_resource(doc, slot, "XObject", name, PdfObject::reference(form));
  // q and Q keep the cm from affecting content that follows.
  return "q\n" + *cm + "\n/" + name + " Do\nQ\n";
}

}  // namespace quira::annotations

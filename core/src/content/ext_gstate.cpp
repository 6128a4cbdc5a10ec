// gs: line style, alphas, blend mode and soft masks from a graphics-state
// dictionary. Transfer functions wait for the function module.
#include "content/interpreter.h"

#include <algorithm>
#include <memory>

#include "content/paint.h"
#include "content/pdf_numbers.h"
#include "content/soft_mask.h"
#include "pdf/document.h"

namespace quira {

namespace {

std::optional<double> direct_number(const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? v->number_if() : std::nullopt;
}

SharedSoftMask parse_soft_mask(const Document& doc, const PdfObject& smask, const Matrix& ctm) {
  const PdfObject* g = smask.get("G");
  if (!g) return nullptr;
  const PdfObject& group = doc.resolve(*g);
  if (!group.stream_if()) return nullptr;
  auto mask = std::make_shared<SoftMaskSpec>();
  mask->group = group.clone();
  mask->matrix = ctm;
  const PdfObject* s = smask.get("S");
  mask->luminosity = s && doc.resolve(*s).is_name("Luminosity");
  if (mask->luminosity) {
    const PdfObject* bc = smask.get("BC");
    auto c = graphics::numbers_from(doc, bc);
    // Group colour spaces need the colour module; the count picks the device space.
    if (c.size() == 1) mask->backdrop = {c[0], c[0], c[0], 1};
    else if (c.size() == 4) mask->backdrop = {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3]), 1};
    else if (!c.empty()) mask->backdrop = {c[0], c.size() > 1 ? c[1] : 0, c.size() > 2 ? c[2] : 0, 1};
  }
  return mask;
}

}  // namespace

namespace graphics {

// Transfer functions are evaluated once they are parsed from gs; until
// then only the alpha applies.
Rgba painted_color(const GraphicsState& graphics, Rgba color, double alpha) {
  (void)graphics;
  color.a *= alpha;
  return color;
}

}  // namespace graphics

void ContentStreamInterpreter::apply_ext_gstate(std::string_view name, GraphicsState& gs) {
  const PdfObject* found = resource_entry("ExtGState", name);
  if (!found || !found->dict_if()) return;
  const PdfObject& d = *found;
  const Document& doc = *doc_;
  if (auto v = direct_number(d, "LW")) gs.line_width = *v;
  if (const PdfObject* v = d.get("LC"); v && v->is_integer()) {
    auto i = v->as_i64();
    gs.line_cap = i == 1 ? 1 : i == 2 ? 2 : 0;
  }
  if (const PdfObject* v = d.get("LJ"); v && v->is_integer()) {
    auto i = v->as_i64();
    gs.line_join = i == 1 ? 1 : i == 2 ? 2 : 0;
  }
  if (auto v = direct_number(d, "ML")) gs.miter_limit = *v;
  if (auto v = direct_number(d, "ca")) gs.fill_alpha = std::clamp(*v, 0.0, 1.0);
  if (auto v = direct_number(d, "CA")) gs.stroke_alpha = std::clamp(*v, 0.0, 1.0);
  if (const PdfObject* v = d.get("D")) {
    if (const auto* items = doc.resolve(*v).array_if()) {
      if (!items->empty()) {
        const PdfObject& first = doc.resolve((*items)[0]);
        if (first.array_if()) gs.dash_array = graphics::numbers_from(doc, &first);
      }
      std::optional<double> phase;
      if (items->size() > 1) phase = doc.resolve((*items)[1]).number_if();
      gs.dash_phase = phase.value_or(0.0);
    }
  }
  if (const PdfObject* v = d.get("BM")) {
    const PdfObject& bm = doc.resolve(*v);
    if (const auto* n = bm.name_if()) gs.blend_mode = blend_mode_from_name(*n);
    else if (const auto* items = bm.array_if(); items && !items->empty() && (*items)[0].name_if())
      gs.blend_mode = blend_mode_from_name(*(*items)[0].name_if());
  }
  if (const PdfObject* v = d.get("SMask")) {
    const PdfObject& sm = doc.resolve(*v);
    if (sm.is_name()) gs.soft_mask.reset();
    else if (sm.dict_if()) gs.soft_mask = parse_soft_mask(doc, sm, gs.ctm);
  }
}

}  // namespace quira

// gs: line style, alphas, blend mode, soft masks and transfer functions from
// a graphics-state dictionary, and the painted colour those set.
#include "content/interpreter.h"

#include <algorithm>
#include <memory>

#include "content/colour_space.h"
#include "content/function.h"
#include "content/pdf_numbers.h"
#include "content/soft_mask.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/paint.h"

namespace quira {

namespace {

// A missing key and a value that is not a number both come back empty, so the callers leave the
// current setting as it was.
std::optional<double> direct_number(const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? v->number_if() : std::nullopt;
}

// The device space a count of backdrop components stands for.
ColorSpace space_for_count(std::size_t n) {
  // Only one and four components are told apart. Any other count, such as two or five, is taken as
  // RGB.
  if (n == 1) return ColorSpace::from_name("DeviceGray");
  if (n == 4) return ColorSpace::from_name("DeviceCMYK");
  return ColorSpace::from_name("DeviceRGB");
}

// The group form's /Group /CS, or the device space the component count names.
ColorSpace backdrop_space(const Document& doc, const PdfObject& group, std::size_t n) {
  if (const PdfObject* attrs = group.get("Group")) {
    if (const PdfObject* cs = doc.resolve(*attrs).get("CS")) {
      try {
        return ColorSpace::from_pdf_object_in(doc, *cs);
      } catch (const std::exception&) {
        // An unreadable group space falls back to the count.
      }
    }
  }
  return space_for_count(n);
}

// Returns null when /G is missing or is not a stream. The caller stores that null, so such a mask
// dictionary takes away the mask that was set before.
SharedSoftMask parse_soft_mask(const Document& doc, const PdfObject& smask, const Matrix& ctm) {
  const PdfObject* g = smask.get("G");
  if (!g) return nullptr;
  const PdfObject& group = doc.resolve(*g);
  if (!group.stream_if()) return nullptr;
  auto mask = std::make_shared<SoftMaskSpec>();
  mask->group = group.clone();
  // The mask keeps the matrix in force when gs runs; a later change to the CTM does not move it.
  mask->matrix = ctm;
  const PdfObject* s = smask.get("S");
  // A missing /S, or one with another name, leaves luminosity false, and /BC is then not read at
  // all.
  mask->luminosity = s && doc.resolve(*s).is_name("Luminosity");
  if (mask->luminosity) {
    // The number of /BC components also picks the space when the group names no readable one: a
    // single 0.5 is then converted as DeviceGray. The backdrop is stored opaque whatever alpha the
    // conversion gives.
    auto c = graphics::numbers_from(doc, smask.get("BC"));
    if (!c.empty()) {
      Rgba bc = color::components_to_color(backdrop_space(doc, group, c.size()), c);
      mask->backdrop = {bc.r, bc.g, bc.b, 1};
    }
  }
  if (const PdfObject* tr = smask.get("TR")) {
    const PdfObject& f = doc.resolve(*tr);
    // A name here sets no transfer function. The source object is kept only when the function was
    // parsed, so the two are present together or not at all.
    if (!f.is_name()) {
      mask->transfer = Function::parse_shared(doc, f);
      if (mask->transfer) mask->transfer_source = f.clone();
    }
  }
  return mask;
}

// Null stands for "leave this channel alone": GraphicsState::apply_transfer skips it. A name gives
// null, and so does a function that cannot be parsed.
SharedFunction channel_function(const Document& doc, const PdfObject& entry) {
  const PdfObject& f = doc.resolve(entry);
  return f.is_name() ? nullptr : Function::parse_shared(doc, f);
}

// /TR2, else /TR: a name removes the functions, an array of three or more
// gives one per channel, a single function serves all three.
void apply_transfer(const Document& doc, const PdfObject& value, GraphicsState& gs) {
  const PdfObject& tr = doc.resolve(value);
  if (tr.is_name()) {
    gs.transfer.reset();
  } else if (const auto* items = tr.array_if()) {
    // An array of one or two entries leaves the current functions in place, and entries after the
    // third are ignored.
    if (items->size() <= 2) return;
    gs.transfer = TransferFunctions{channel_function(doc, (*items)[0]), channel_function(doc, (*items)[1]),
                                    channel_function(doc, (*items)[2])};
  } else if (SharedFunction f = Function::parse_shared(doc, tr)) {
    gs.transfer = TransferFunctions{f, f, f};
  }
}

}  // namespace

namespace graphics {

// The transfer functions change red, green and blue only, so the alpha product does not depend on
// them: a colour alpha of 0.5 with a graphics-state alpha of 0.5 gives 0.25.
Rgba painted_color(const GraphicsState& graphics, Rgba color, double alpha) {
  color = graphics.apply_transfer(color);
  color.a *= alpha;
  return color;
}

}  // namespace graphics

// Changes only the settings the dictionary names, so several gs operators add up. An unknown name
// or an entry that is not a dictionary leaves the state untouched.
void ContentStreamInterpreter::apply_ext_gstate(std::string_view name, GraphicsState& gs) {
  const PdfObject* found = resource_entry("ExtGState", name);
  if (!found || !found->dict_if()) return;
  const PdfObject& d = *found;
  const Document& doc = *doc_;
  if (auto v = direct_number(d, "LW")) gs.line_width = *v;
  if (const PdfObject* v = d.get("LC"); v && v->is_integer()) {
    auto i = v->as_i64();
    // An integer other than 1 or 2 becomes style 0, so line_cap stays within 0 to 2.
    gs.line_cap = i == 1 ? 1 : i == 2 ? 2 : 0;
  }
  if (const PdfObject* v = d.get("LJ"); v && v->is_integer()) {
    auto i = v->as_i64();
    gs.line_join = i == 1 ? 1 : i == 2 ? 2 : 0;
  }
  if (auto v = direct_number(d, "ML")) gs.miter_limit = *v;
  if (auto v = direct_number(d, "ca")) gs.fill_alpha = std::clamp(*v, 0.0, 1.0);
  if (auto v = direct_number(d, "CA")) gs.stroke_alpha = std::clamp(*v, 0.0, 1.0);
  // /D is a pair of dash array and phase. A missing or unusable phase is reset to 0 instead of
  // keeping the old one: [[3 2]] sets dashes 3 2 with phase 0.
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
    // For an array only the first entry counts; if that is not a name, the current mode stays.
    if (const auto* n = bm.name_if()) gs.blend_mode = blend_mode_from_name(*n);
    else if (const auto* items = bm.array_if(); items && !items->empty() && (*items)[0].name_if())
      gs.blend_mode = blend_mode_from_name(*(*items)[0].name_if());
  }
  if (const PdfObject* v = d.get("SMask")) {
    const PdfObject& sm = doc.resolve(*v);
    if (sm.is_name()) gs.soft_mask.reset();
    else if (sm.dict_if()) gs.soft_mask = parse_soft_mask(doc, sm, gs.ctm);
  }
  // /TR2 wins by being present: when its value turns out unusable, /TR is still not consulted.
  if (const PdfObject* v = d.get("TR2")) {
    apply_transfer(doc, *v, gs);
  } else if (const PdfObject* tr = d.get("TR")) {
    apply_transfer(doc, *tr, gs);
  }
}

}  // namespace quira

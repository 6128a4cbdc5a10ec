// Do: form XObjects spliced into the display list inside Save/Restore, with
// their bounding-box clip and, where the state asks for one, a transparency
// group. Image XObjects go to the image hook. Forms interpreted on their own
// for the renderer (soft-mask groups) are here too.
#include "content/xobject_form.h"

#include "content/interpreter.h"

#include <algorithm>
#include <cmath>

#include "content/pdf_numbers.h"
#include "pdf/document.h"

namespace quira {

namespace {

// Forms between the page and the deepest one drawn: real files nest a few.
constexpr std::uint32_t kMaxFormDepth = 15;

// A missing entry or one that is no boolean reads as false, so a number 1 does not switch a flag
// on.
bool resolved_bool(const Document& doc, const PdfObject* obj) {
  if (!obj) return false;
  const PdfObject& v = doc.resolve(*obj);
  return v.is_bool() && v.as_bool();
}

// The path stays in form space and the clip carries m beside it. A box that is missing or has
// fewer than four entries adds no clip.
void append_bbox_clip(ContentStreamInterpreter& interp, DisplayList& out, const PdfObject& form, const Matrix& m) {
  const Document& doc = interp.document();
  const PdfObject* bbox = form.get("BBox");
  if (!bbox) return;
  const PdfObject& arr = doc.resolve(*bbox);
  if (!arr.array_if() || arr.array_if()->size() < 4) return;
  auto n = graphics::numbers_from(doc, &arr);
  double x0 = n[0], y0 = n[1], x1 = n[2], y1 = n[3];
  Path path;
  // The corners may come in any order: [100 200 0 50] gives a rectangle at (0, 50), 100 wide and
  // 150 high.
  path.rect(x1 < x0 ? x1 : x0, y1 < y0 ? y1 : y0, std::fabs(x1 - x0), std::fabs(y1 - y0));
  interp.append(out, DrawCommand::Clip{std::move(path), m, FillRule::NonZero});
}

}  // namespace

void ContentStreamInterpreter::handle_xobject(std::string_view name, const GraphicsState& graphics, DisplayList& out) {
  const PdfObject* xobject = resource_entry("XObject", name);
  if (!xobject || !xobject->dict_if()) return;
  const PdfObject* subtype = xobject->get("Subtype");
  if (!subtype || !subtype->is_name()) return;
  if (subtype->is_name("Image")) {
    emit_image(*xobject, graphics, out);
    return;
  }
  // The page stands at depth 0 and each form adds one, so a form that draws itself, directly or
  // through others, ends here.
  if (!subtype->is_name("Form") || form_depth_ > kMaxFormDepth) return;
  const Document& doc = *doc_;
  Bytes content = xobject->stream_if() ? doc.decompress_stream(*xobject) : Bytes{};

  // The form's own resources replace the current ones whole; the two are not merged.
  std::optional<PdfObject> resources = resources_;
  if (const PdfObject* own = xobject->get("Resources")) resources = *own;
  ContentStreamInterpreter inner = nested(std::move(resources), form_depth_ + 1, tiling_depth_);

  bool transparency = false, isolated = false, knockout = false;
  if (const PdfObject* group = xobject->get("Group")) {
    const PdfObject& g = doc.resolve(*group);
    if (g.dict_if()) {
      const PdfObject* s = g.get("S");
      transparency = s && doc.resolve(*s).is_name("Transparency");
      isolated = resolved_bool(doc, g.get("I"));
      knockout = resolved_bool(doc, g.get("K"));
    }
  }
  // A transparency group is opened only where it can change the result. At full alpha, with normal
  // blending, no soft mask and neither flag set, the content is spliced in directly.
  bool emit_group = transparency && (graphics.fill_alpha < 0.999 || graphics.soft_mask ||
                                     graphics.blend_mode != BlendMode::Normal || knockout || isolated);

  GraphicsState start = graphics;
  // The content is interpreted in form space; the form's matrix and the current CTM are applied to
  // the finished commands below.
  start.ctm = Matrix::identity();
  // The group carries the fill alpha for its content as a whole. Left in the start state as well,
  // an alpha of 0.5 would count twice and give 0.25.
  if (emit_group) start.fill_alpha = start.stroke_alpha = 1.0;
  start.soft_mask.reset();
  start.blend_mode = BlendMode::Normal;
  start.flatness = 1.0;

  DisplayList body;
  try {
    body = inner.interpret_with_gs(content, start);
  } catch (const std::exception&) {
    // Nothing has been appended yet, so a form that fails leaves no unclosed Save or group in the
    // list.
    return;
  }
  font_cache_.merge_from(inner.font_cache());

  const PdfObject* matrix = xobject->get("Matrix");
  Matrix m = Matrix::concat(graphics::matrix_from_pdf(doc, matrix), graphics.ctm);
  append(out, DrawCommand::Save{});
  if (emit_group) {
    // Only /I makes a group isolated: a group without it blends its content
    // with what lies beneath it, knockout or not.
    append(out, DrawCommand::BeginGroup{graphics.fill_alpha, graphics.soft_mask, graphics.blend_mode, isolated,
                                        knockout});
    // The group already carries the soft mask and blend mode, so both are cleared for the commands
    // inside it.
    append(out, DrawCommand::SetSoftMask{nullptr, BlendMode::Normal});
  }
  append_bbox_clip(*this, out, *xobject, m);
  for (const auto& command : body) {
    // A refused append ends the copying, but the closing commands below are still passed on. They
    // close in reverse order, the group before the Save around it.
    if (!append(out, graphics::apply_transform_to_command(command, m))) break;
  }
  if (emit_group) append(out, DrawCommand::EndGroup{});
  append(out, DrawCommand::Restore{});
}

namespace graphics {

FormCommands form_xobject_commands(const Document& doc, const PdfObject& form_object, const Matrix& matrix,
                                   const std::optional<PdfObject>& fallback_resources) {
  const PdfObject& form = doc.resolve(form_object);
  std::optional<PdfObject> resources = fallback_resources;
  // Resources on the object as given win over those of the resolved form, and the fallback serves
  // only when neither has any.
  if (const PdfObject* own = form_object.get("Resources")) resources = *own;
  else if (const PdfObject* resolved_own = form.get("Resources")) resources = *resolved_own;
  ContentStreamInterpreter interp(doc, std::move(resources));
  const Bytes content = form.stream_if() ? doc.decompress_stream(form) : Bytes{};
  DisplayList body;
  try {
    body = interp.interpret(content);
  } catch (const std::exception&) {
    // Unlike handle_xobject, a failure here still returns a list: Save, the clip if there is a
    // box, and Restore.
    body.clear();
  }
  const Matrix m = Matrix::concat(matrix_from_pdf(doc, form.get("Matrix")), matrix);
  FormCommands out;
  // The three extra places are for Save, the clip and Restore.
  out.commands.reserve(body.size() + 3);
  out.commands.push_back(DrawCommand::Save{});
  append_bbox_clip(interp, out.commands, form, m);
  for (const auto& command : body) out.commands.push_back(apply_transform_to_command(command, m));
  out.commands.push_back(DrawCommand::Restore{});
  // The interpreter ends with this function, so the font records its text needs leave with the
  // commands.
  out.fonts = interp.font_cache();
  return out;
}

}  // namespace graphics
}  // namespace quira

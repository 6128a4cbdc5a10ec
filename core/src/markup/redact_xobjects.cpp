/*
 * Decides what becomes of a drawn image or form that meets a redaction area. draw_xobject looks
 * the name up in the current resources and sends it on by subtype, while inline images come in
 * through draw_inline_image. Drawings clear of the areas are copied; the others are blanked,
 * redacted by a nested run, or left out by writing nothing. The outcome for an XObject depends on
 * is_private: a private one keeps its Do and gets a replacing mutation, another is drawn under a
 * new name with an adding mutation. The Redactor carries the counts, mutations and form work
 * budget across nested runs.
 */
#include "markup/redact_xobjects.h"

#include <algorithm>

#include "content/page_content.h"
#include "content/tokenizer.h"
#include "images/image_decode.h"
#include "markup/image_blank.h"
#include "markup/path_geometry.h"
#include "markup/redaction_objects.h"
#include "markup/redactor.h"

namespace quira::redaction {

namespace {

// One rectangle has to contain the whole box. Two that cover it jointly do not count, and such an
// image goes through the pixel path instead.
bool fully_covered(const Rect& box, const std::vector<Rect>& rects) {
  return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
    return r[0] <= box[0] && box[2] <= r[2] && r[1] <= box[1] && box[3] <= r[3];
  });
}

bool any_overlap(const Rect& box, const std::vector<Rect>& rects) {
  return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return overlaps(box, r); });
}

// The drawn XObject: its resolved dictionary and, when the resources refer
// to it, its id.
struct XObject {
  PdfObject object;
  std::optional<ObjectId> id;
  std::string name;
};

std::optional<XObject> find_xobject(const Run& run, const Instr& in) {
  if (in.operands.empty()) return std::nullopt;
  const std::string* name = in.operands.back().tok.name_if();
  const PdfObject* res = run.resources();
  const PdfObject* entry = res && name ? res->get("XObject") : nullptr;
  if (!entry) return std::nullopt;
  const Document& doc = run.redactor.doc;
  const PdfObject& all = doc.resolve(*entry);
  const PdfObject* item = all.dict_if() ? all.get(*name) : nullptr;
  if (!item) return std::nullopt;
  return XObject{doc.resolve(*item), item->reference_if(), *name};
}

// The resources have to be private too: an image referenced once, but from a form that other pages
// draw, still shows up there, so changing it in place would alter those pages.
bool is_private(const Run& run, const XObject& x) {
  const Redactor& r = run.redactor;
  return x.id && run.res.is_private && !r.shared.contains(*x.id) && r.ref_count(*x.id) < 2;
}

// The drawing is left out; its resource entry may be unused now.
void drop(Run& run, const XObject& x) { run.redactor.released_names.emplace(run.res.holder, x.name); }

// A shared object's changed copy, entered under a fresh name in the holder.
std::string replace_name(Run& run, const XObject& x) {
  std::string name = run.redactor.fresh_name(run.resources());
  if (run.res.holder) ++run.redactor.fresh_names_in[*run.res.holder];
  drop(run, x);
  run.write("/" + name + " Do\n");
  return name;
}

void replace_in_place(Run& run, ObjectId id, Mutation m) {
  run.redactor.changed_in_place.insert(id);
  run.redactor.mutations.push_back(std::move(m));
}

void draw_image(Run& run, const Instr& in, const XObject& x) {
  Redactor& r = run.redactor;
  // An image fills the unit square of user space, so the current matrix alone gives its place on
  // the page.
  const Rect box = unit_square_box(run.gs.ctm);
  if (!any_overlap(box, r.rects)) return run.copy(in);
  ++r.counts.images_modified;
  run.changed = true;
  const bool mine = is_private(run, x);
  std::optional<DecodedImage> img;
  // Decoding is skipped when no pixel would survive; an empty img then leads to the same branch as
  // a failed decode.
  if (!fully_covered(box, r.rects))
    img = image_decode::decode_image_inner(r.doc, x.object, run.resources(), 0);
  if (!img) {
    // Covered whole, or pixels that cannot be read (the decode cap
    // included): the drawing goes, and a private image's data with it.
    if (mine) replace_in_place(run, *x.id, {ReplaceImage{*x.id, blank_image_object(), std::nullopt}});
    return drop(run, x);
  }
  blank_pixels(*img, run.gs.ctm, r.rects, r.fill_for(box));
  EncodedImage encoded = encode_image(*img, has_filter(r.doc, x.object));
  if (mine) {
    replace_in_place(run, *x.id, {ReplaceImage{*x.id, std::move(encoded.image), std::move(encoded.smask)}});
    // The object behind the name changes, so the original instruction stays valid.
    return run.copy(in);
  }
  std::string name = replace_name(run, x);
  r.mutations.push_back(
      {AddImage{run.res.holder, std::move(name), std::move(encoded.image), std::move(encoded.smask)}});
}

// Six numbers of an array, each a Real or an Integer, else the fallback's.
Matrix form_matrix(const Document& doc, const PdfObject& form) {
  const PdfObject* entry = form.get("Matrix");
  const PdfObject::Array* items = entry ? doc.resolve(*entry).array_if() : nullptr;
  // A missing or short array means the identity; in a longer one, a non-number takes the
  // identity's value at its position.
  if (!items || items->size() < 6) return Matrix::identity();
  const double fallback[6] = {1, 0, 0, 1, 0, 0};
  double v[6];
  for (int k = 0; k < 6; ++k) v[k] = (*items)[k].number_if().value_or(fallback[k]);
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// An empty result means the extent is unknown, which draw_form treats as possibly under an area.
// The corners are transformed one by one because the matrix may rotate the box.
std::optional<Rect> form_box(const Document& doc, const PdfObject& form, const Matrix& ctm) {
  const PdfObject* entry = form.get("BBox");
  const PdfObject::Array* items = entry ? doc.resolve(*entry).array_if() : nullptr;
  if (!items || items->size() < 4) return std::nullopt;
  double v[4];
  for (int k = 0; k < 4; ++k) v[k] = (*items)[k].number_if().value_or(0);
  return bounds_of({ctm.transform(v[0], v[1]), ctm.transform(v[2], v[1]), ctm.transform(v[0], v[3]),
                    ctm.transform(v[2], v[3])});
}

ResCtx form_resources(const Run& run, const XObject& x, bool mine) {
  const PdfObject* res = x.object.get("Resources");
  // A form without Resources draws with its caller's, holder included, so new names made inside it
  // are entered there.
  if (!res) return run.res;
  const Redactor& r = run.redactor;
  ResCtx ctx;
  ctx.holder = x.id;
  ctx.resources = r.doc.resolve(*res);
  const auto res_id = res->reference_if();
  // A private form may still point to a resource dictionary that others use; two references to it
  // are enough to make its contents count as shared.
  ctx.is_private = mine && (!res_id || r.ref_count(*res_id) < 2);
  return ctx;
}

// A form the run may not enter: dropped, as unreadable content is.
void drop_form(Run& run, const XObject& x) {
  ++run.redactor.counts.forms_modified;
  run.changed = true;
  drop(run, x);
}

void draw_form(Run& run, const Instr& in, const XObject& x) {
  Redactor& r = run.redactor;
  const Matrix ctm = Matrix::concat(form_matrix(r.doc, x.object), run.gs.ctm);
  const std::optional<Rect> box = form_box(r.doc, x.object, ctm);
  if (r.rects.empty() || (box && !any_overlap(*box, r.rects))) return run.copy(in);
  // Both limits are tested before the stream is decompressed, so an exhausted budget costs no
  // further work.
  if (run.depth >= kMaxFormDepth || r.form_work >= kMaxFormWork) return drop_form(run, x);
  const Bytes content = graphics::decompressed_stream_data_pub(r.doc, x.object).value_or(Bytes{});
  // The fixed cost per entry makes even tiny forms use up the budget; otherwise forms that draw
  // others several times could multiply the runs almost without limit.
  r.form_work += kFormEntryCost + content.size();
  if (r.form_work > kMaxFormWork) return drop_form(run, x);
  const bool mine = is_private(run, x);
  const ResCtx ctx = form_resources(run, x, mine);
  // The nested run gets the form's matrix already joined to the page's, so the areas need no
  // conversion to form space.
  RunOutput inner = r.run(content, ctm, ctx, run.depth + 1);
  if (!inner.changed) return run.copy(in);
  ++r.counts.forms_modified;
  run.changed = true;
  // A mutation needs an id to name the form, so a changed form without one is left out.
  if (!x.id) return drop(run, x);
  if (mine) {
    replace_in_place(run, *x.id, {ReplaceContent{*x.id, std::move(inner.bytes)}});
    return run.copy(in);
  }
  // The nested run may have entered new names in this form's own resources, and a copy has to
  // carry them along. Three such names add three times kCopiedNameCost to the work.
  const auto fresh = r.fresh_names_in.find(*x.id);
  const std::uint64_t copy_work = fresh == r.fresh_names_in.end() ? 0 : fresh->second * kCopiedNameCost;
  // The form was counted as modified above, hence drop and not drop_form, which would count it
  // twice.
  if (r.form_work + copy_work > kMaxFormWork) return drop(run, x);
  r.form_work += copy_work;
  std::string name = replace_name(run, x);
  r.mutations.push_back({AddForm{run.res.holder, std::move(name), *x.id, std::move(inner.bytes)}});
}

// The inline image as an image stream: keys expanded, values read.
PdfObject inline_image_stream(const Run& run, const InlineImage& image) {
  // Expanding the short keys lets the decoder used for image XObjects read inline images as well.
  Dictionary dict;
  for (const auto& [key, value] : image.entries)
    dict.set(graphics::expand_inline_image_key(key), graphics::inline_value_to_object(value));
  const ByteView data = run.src.subspan(image.data_begin, image.data_end - image.data_begin);
  return PdfObject::stream(std::move(dict), Bytes(data.begin(), data.end()));
}

void write_inline_image(Run& run, const DecodedImage& img) {
  const std::string size = "BI /W " + std::to_string(img.width) + " /H " + std::to_string(img.height);
  // Compression comes first because /L must give the length of the packed bytes; the newline
  // before EI is not part of it. A stencil is packed to one bit per pixel, other images are
  // written as 8-bit RGB.
  const Bytes data = zlib(img.stencil ? pack_stencil(img.pixels, img.width, img.height) : img.pixels);
  run.write(size + (img.stencil ? " /IM true /BPC 1" : " /CS /RGB /BPC 8") + " /F /Fl /L " +
            std::to_string(data.size()) + " ID\n");
  run.out.insert(run.out.end(), data.begin(), data.end());
  run.write("\nEI\n");
}

}  // namespace

void draw_xobject(Run& run, const Instr& in) {
  const std::optional<XObject> x = find_xobject(run, in);
  if (!x) return run.copy(in);
  // Draws are counted before the kind or the position is looked at, so a drawing that is merely
  // copied counts too.
  if (x->id) ++run.redactor.draws[*x->id];
  const PdfObject* subtype = x->object.get("Subtype");
  if (subtype && subtype->is_name("Image")) return draw_image(run, in, *x);
  if (subtype && subtype->is_name("Form")) return draw_form(run, in, *x);
  run.copy(in);
}

void draw_inline_image(Run& run, const InlineImage& image, Range range) {
  // An image without its EI, or past the data cap, is dropped: what follows
  // it might be drawn by a reader that recovers.
  if (!image.terminated || image.data_end - image.data_begin > kMaxInlineImageBytes) {
    run.changed = true;
    return;
  }
  Redactor& r = run.redactor;
  const Rect box = unit_square_box(run.gs.ctm);
  if (!any_overlap(box, r.rects)) return run.copy_range(range);
  ++r.counts.images_modified;
  run.changed = true;
  // Nothing has been written for this range, so returning removes the image; the failed decode
  // below ends the same way. There is no resource name to release.
  if (fully_covered(box, r.rects)) return;
  std::optional<DecodedImage> img =
      image_decode::decode_image_inner(r.doc, inline_image_stream(run, image), run.resources(), 0);
  if (!img) return;
  blank_pixels(*img, run.gs.ctm, r.rects, r.fill_for(box));
  write_inline_image(run, *img);
}

}  // namespace quira::redaction

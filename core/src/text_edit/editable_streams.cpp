/*
 * Lists the streams of a page that can be patched, finds the one that shows a given text and
 * writes new content back. The walk starts at each /Contents stream and follows Do names into
 * forms, handing down the resources and matrix chain that apply there. To find a text, each listed
 * stream is decoded with its font table and inherited font until an operator matches the font,
 * position and text; the resulting id is what commit_patched_content takes as its target. The
 * overloads that take a Document build a PageReading for a single call and pass it on. The last
 * two functions look only at the page itself, not at its forms.
 */
#include "text_edit/editable_streams.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "pdf/error.h"
#include "text_edit/blank.h"
#include "text_edit/codecs.h"
#include "text_edit/do_names.h"
#include "text_edit/page_reading.h"
#include "text_edit/text_ops.h"

namespace quira::text_edit {

// The result refers to the document's own object, so don't hold it across a change to the
// document.
const PdfObject& stream_object(const Document& doc, ObjectId id) {
  const PdfObject* object = doc.get_object(id);
  if (!object) throw PdfError::object_not_found(id);
  if (!object->is_stream()) throw PdfError::invalid_structure(fmt::format("Object {} is not a stream", id.id));
  return *object;
}

namespace {

// The decoded buffer is local, so its bytes are copied into a string that the caller owns.
std::string decoded_data(const Document& doc, const PdfObject& stream) {
  const Stream& s = stream.as_stream();
  const Bytes bytes = doc.decompress_stream_if_needed(s.dict, s.data.bytes());
  return std::string(as_chars(bytes));
}

// /Matrix as the editor reads it: fewer than six elements give the
// identity; a non-number (a reference too) keeps that position's identity value.
Matrix form_matrix(const Document& doc, const PdfObject& form) {
  const PdfObject* entry = form.get("Matrix");
  const auto* items = entry ? doc.resolve(*entry).array_if() : nullptr;
  if (!items || items->size() < 6) return Matrix::identity();
  // Starting from the identity lets each unusable element fall back alone: [2 0 0 2 /X 5] is read
  // as 2 0 0 2 0 5. Elements past the sixth are ignored.
  std::array<double, 6> v{1, 0, 0, 1, 0, 0};
  for (std::size_t k = 0; k < 6; ++k)
    if (auto n = (*items)[k].number_if()) v[k] = *n;
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Null for an index past the last page, which the callers turn into an empty or default result;
// collect_editable_streams throws for the same index.
const PdfObject* page_object(const Document& doc, std::size_t page_index) {
  const auto& pages = doc.collect_page_refs();
  return page_index < pages.size() ? doc.get_object(pages[page_index]) : nullptr;
}

// A copy of the entry as stored: a reference stays a reference, and nothing is looked up in a
// page's parents.
std::optional<PdfObject> own_entry(const PdfObject* object, std::string_view key) {
  const PdfObject* entry = object ? object->get(key) : nullptr;
  return entry ? std::optional<PdfObject>(*entry) : std::nullopt;
}

// A stream waiting for its turn. The invoker fills in the record, because the resources and matrix
// that apply are known only there.
struct PendingStream {
  EditableStream record;
  std::size_t depth = 0;  // forms between it and the page
};

// Appends the stream and, depth first, the forms it invokes that are not
// listed yet. An explicit stack: a long chain of nested forms costs heap,
// not call stack.
void walk_editable_stream(const Document& doc, PendingStream first, std::set<ObjectId>& visited,
                          std::vector<EditableStream>& out) {
  std::vector<PendingStream> stack;
  stack.push_back(std::move(first));
  while (!stack.empty()) {
    PendingStream item = std::move(stack.back());
    stack.pop_back();
    // Tested when an item is taken, not only when it is pushed, since two invokers may both have
    // pushed a form before its turn came. The first one taken wins, with its matrix and resources.
    // This also ends the walk for forms that invoke each other in a circle.
    if (!visited.insert(item.record.id).second) continue;
    out.push_back(item.record);
    const PdfObject& stream = stream_object(doc, item.record.id);
    // The stream is already listed at this point, so a form at depth 16 can still be edited; only
    // the forms it invokes are left out.
    if (!item.record.resources || item.depth >= kMaxEditableFormDepth) continue;
    const std::vector<std::string> names = scan_form_do_names(decoded_data(doc, stream));
    std::vector<PendingStream> children;
    std::set<ObjectId> named;
    for (const std::string& name : names) {
      auto form = resolve_form_xobject(doc, item.record.resources, name);
      // Names that lead to no form, such as images, drop out here. `named` catches a form invoked
      // twice by this stream. It is kept apart from `visited`, because a form marked there before
      // its turn would be skipped when taken from the stack.
      if (!form || visited.count(form->id) || !named.insert(form->id).second) continue;
      children.push_back({{"", std::move(form->resources), form->id, Matrix::concat(form->matrix, item.record.matrix),
                           false},
                          item.depth + 1});
    }
    // Pushed in reverse, so that the form invoked first is taken first: for A and B the stack ends
    // in B, A, and A's own forms are all handled before B.
    std::move(children.rbegin(), children.rend(), std::back_inserter(stack));
  }
}

// Whether the operator at index k shows the old text at the raw position.
bool op_shows(const std::vector<DecodedTextOp>& ops, std::size_t k, std::string_view old_text,
              const std::string& target, double raw_x, double raw_y, double tolerance) {
  const DecodedTextOp& op = ops[k];
  const double dx = std::abs(op.matrix[4] - raw_x), dy = std::abs(op.matrix[5] - raw_y);
  // The operator starts at the position itself, within the tolerance both ways. It may show the
  // whole text, compared with white space collapsed or just trimmed, or be the first of a run of
  // operators that together show it.
  if (dx <= tolerance && dy <= tolerance &&
      (collapse_ws(trim_ws(op.text)) == target || trim_ws(op.text) == trim_ws(old_text) ||
       op_run_end(ops, k, old_text, target)))
    return true;
  // Otherwise the text may sit inside a longer operator on the same baseline. With size 12 the
  // tolerance is 1.8, so for x = 100 an operator starting at 40 is still searched, but one
  // starting at 102 is not.
  return dy <= tolerance && op.matrix[4] <= raw_x + tolerance && locate_region_in_op(op, old_text).has_value();
}

}  // namespace

std::vector<EditableStream> collect_editable_streams(const Document& doc, std::size_t page_index) {
  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  const ObjectId page = pages[page_index];
  const std::optional<PdfObject> resources = own_entry(doc.get_object(page), "Resources");
  // Shared by all streams of the page, so a form is listed after the first stream that reaches it
  // and not again.
  std::set<ObjectId> visited;
  std::vector<EditableStream> out;
  std::string inherited;
  for (ObjectId id : content::page_content_stream_ids(doc, page)) {
    const std::size_t before = out.size();
    walk_editable_stream(doc, {{inherited, resources, id, Matrix::identity(), true}, 0}, visited, out);
    // Nothing was added, so this stream has been listed before; it is not read again and the
    // inherited font stays as it was.
    if (out.size() == before) continue;
    // The /Contents streams act as one, so a font set in one still holds in the next: after "/F1
    // 12 Tf" a following stream may open with a Tj in F1. A stream that selects no font passes on
    // the one it got.
    if (auto font = last_selected_font(decoded_data(doc, stream_object(doc, id)))) inherited = std::move(*font);
  }
  return out;
}

std::optional<FormXObjectRef> resolve_form_xobject(const Document& doc, const std::optional<PdfObject>& resources,
                                                   std::string_view name) {
  if (!resources) return std::nullopt;
  const Dictionary* dict = doc.resolve(*resources).dict_if();
  const PdfObject* xobjects = dict ? dict->get("XObject") : nullptr;
  const Dictionary* names = xobjects ? doc.resolve(*xobjects).dict_if() : nullptr;
  const PdfObject* entry = names ? names->get(name) : nullptr;
  // Only a reference gives the object id by which the form is listed and later patched.
  const auto id = entry ? entry->reference_if() : std::nullopt;
  const PdfObject* form = id ? doc.get_object(*id) : nullptr;
  const PdfObject* subtype = form && form->dict_if() ? form->get("Subtype") : nullptr;
  if (!subtype || !subtype->is_name("Form")) return std::nullopt;
  std::optional<PdfObject> own = own_entry(form, "Resources");
  return FormXObjectRef{*id, form_matrix(doc, *form), own ? std::move(own) : resources};
}

// The bytes come from the caller and not from the stream's id, so normalized or changed content
// can be read with the same resources.
FontTable stream_font_table(const Document& doc, const EditableStream& stream, std::string_view content) {
  ContentStreamInterpreter interp(doc, stream.resources);
  interp.read_text_only();
  interp.interpret(as_bytes(content));
  return interp.font_cache().entries();
}

// Rewriting operators can shift what follows, so offsets found in this string need not fit the
// stored bytes. A patch has to be made in this string and written back whole.
std::string edit_stream_data(const Document& doc, ObjectId stream) {
  return normalize_text_show_ops(decoded_data(doc, stream_object(doc, stream)));
}

FontTable edit_font_table(PageReading& page, const EditableStream& stream, std::string_view font_name) {
  FontTable fonts = page.stream_fonts(stream);
  if (!fonts.count(font_name)) {
    const FontTable& page_fonts = page.page_fonts();
    // insert leaves existing keys alone, so where both tables have a name the stream's own font
    // stays.
    fonts.insert(page_fonts.begin(), page_fonts.end());
  }
  return fonts;
}

// Positions are compared in the stream's own coordinates: stream.matrix is not applied here, so
// for text in a form the caller must pass the position before that matrix.
std::optional<ObjectId> resolve_stream_for_edit(PageReading& page, std::string_view font_name,
                                                std::string_view old_text, double font_size, double raw_x,
                                                double raw_y) {
  const std::string target = collapse_ws(trim_ws(old_text));
  const double tolerance = position_tolerance(font_size);
  for (const EditableStream& stream : page.editable_streams()) {
    const std::string& content = page.stream_data(stream.id);
    const FontTable fonts = edit_font_table(page, stream, font_name);
    // Without the inherited font, text shown before the stream's first Tf would have no font to be
    // decoded with.
    const auto ops = find_decoded_text_ops_from(content, fonts, stream.inherited_font);
    for (std::size_t k = 0; k < ops.size(); ++k)
      if (ops[k].font == font_name && op_shows(ops, k, old_text, target, raw_x, raw_y, tolerance)) return stream.id;
  }
  return std::nullopt;
}

std::optional<ObjectId> resolve_stream_for_edit(const Document& doc, std::size_t page_index,
                                                std::string_view font_name, std::string_view old_text,
                                                double font_size, double raw_x, double raw_y) {
  PageReading page(doc, page_index);
  return resolve_stream_for_edit(page, font_name, old_text, font_size, raw_x, raw_y);
}

// False also when no stream shows the text, so false alone does not prove that the page's own
// content holds it.
bool text_edit_target_is_form(PageReading& page, std::string_view font_name, std::string_view old_text,
                              double font_size, double raw_x, double raw_y) {
  const auto id = resolve_stream_for_edit(page, font_name, old_text, font_size, raw_x, raw_y);
  const PdfObject* object = id ? page.document().get_object(*id) : nullptr;
  const PdfObject* subtype = object && object->dict_if() ? object->get("Subtype") : nullptr;
  return subtype && subtype->is_name("Form");
}

bool text_edit_target_is_form(const Document& doc, std::size_t page_index, std::string_view font_name,
                              std::string_view old_text, double font_size, double raw_x, double raw_y) {
  PageReading page(doc, page_index);
  return text_edit_target_is_form(page, font_name, old_text, font_size, raw_x, raw_y);
}

std::size_t commit_patched_content(Document& doc, ObjectId page, std::optional<ObjectId> target,
                                   std::string_view bytes) {
  Bytes data(bytes.begin(), bytes.end());
  if (target) {
    content::patch_stream_data(doc, *target, std::move(data));
    return 1;
  }
  // Checked before anything is added, so a missing page leaves no stray stream object behind.
  if (!doc.get_object(page)) throw PdfError::object_not_found(page);
  const std::vector<ObjectId> streams = content::page_content_stream_ids(doc, page);
  // A single stream is patched in place and keeps its id. With none or several, a new stream takes
  // over /Contents, so `bytes` must hold the page's whole content. The old streams are left as
  // they are, which matters when another page uses them too.
  if (streams.size() == 1) {
    content::patch_stream_data(doc, streams.front(), std::move(data));
    return 1;
  }
  const ObjectId fresh = doc.add_object(PdfObject::stream({}, std::move(data)));
  Stream& stream = doc.get_object_mut(fresh)->as_stream();
  // The data has been moved away by now, so the length is taken from the view the caller passed.
  stream.dict.set("Length", PdfObject::integer(static_cast<std::int64_t>(bytes.size())));
  doc.get_object_mut(page)->dict_if()->set("Contents", PdfObject::reference(fresh));
  return 1;
}

FontTable page_font_cache(const Document& doc, std::size_t page_index) {
  const PdfObject* page = page_object(doc, page_index);
  if (!page) return {};
  ContentStreamInterpreter interp(doc, own_entry(page, "Resources"));
  interp.read_text_only();
  const PdfObject* contents = page->get("Contents");
  try {
    // Collecting the data stands inside the try as well, so a stream that cannot be read yields an
    // empty table, not an error. A page without /Contents gives the same.
    if (contents) interp.interpret(doc.collect_stream_data(*contents));
  } catch (const std::exception&) {
    // The fonts met before the failure are still the page's.
  }
  return interp.font_cache().entries();
}

// Follows /Resources, /Font, the resource name and /BaseFont, and a break at any step ends in the
// default. Only the page's own /Resources is read, so a page that inherits them gets "Helvetica"
// whatever its font is.
std::string resolve_base_font_for(const Document& doc, std::size_t page_index, std::string_view font_name) {
  const PdfObject* page = page_object(doc, page_index);
  const PdfObject* resources = page ? page->get("Resources") : nullptr;
  const Dictionary* res = resources ? doc.resolve(*resources).dict_if() : nullptr;
  const PdfObject* fonts = res ? res->get("Font") : nullptr;
  const Dictionary* font_dict = fonts ? doc.resolve(*fonts).dict_if() : nullptr;
  const PdfObject* font = font_dict ? font_dict->get(font_name) : nullptr;
  const Dictionary* dict = font ? doc.resolve(*font).dict_if() : nullptr;
  const PdfObject* base = dict ? dict->get("BaseFont") : nullptr;
  const std::string* name = base ? base->name_if() : nullptr;
  return name ? *name : "Helvetica";
}

}  // namespace quira::text_edit

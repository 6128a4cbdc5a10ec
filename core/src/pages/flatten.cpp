/*
 * Paints annotations and field values into the page content as text fragments, then takes the
 * painted objects out of the document. Both steps gather first and edit after: fragments and
 * object ids are collected per page, the fragments are appended in one go, and then the objects
 * are unlinked from /Annots and the field tree and deleted. A fragment that cannot be made comes
 * back as none, which leaves its annotation or field in place. The Session carries the font object
 * from page to page. When the whole document is flattened, annotations come before fields, so the
 * field step meets just the widgets that the first step did not draw.
 */
#include "pages/flatten.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "content/page_content.h"
#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "markup/appearance_content.h"
#include "markup/field_appearance.h"
#include "markup/form_fields.h"
#include "markup/remove_signatures.h"
#include "markup/watermark.h"
#include "pdf/diag.h"
#include "pdf/text_string.h"

namespace quira::flatten {

namespace {

using content::format_number;
using Rect4 = std::array<double, 4>;

constexpr std::string_view kLog = "quira_core::flatten";
// Bit 14 of /Ff counting from 1, value 8192: the Password flag of a text field.
constexpr std::int64_t kPasswordFlag = std::int64_t{1} << 13;

// The texts are matched to the members by position, so their order matters.
constexpr content::ResourceErrorTexts kResourceErrors{
    "The flattened page is not a dictionary",
    "The flattened page's /Resources does not refer to a dictionary",
    "The flattened page's /Resources is not a dictionary",
    "The flattened page's resource entry does not refer to a dictionary",
    "The flattened page's resource entry is not a dictionary",
};

// What the steps of one flattening share: the one font object.
struct Session {
  // Empty until a page first needs the font; later pages then refer to the same object.
  std::optional<ObjectId> font;
};

// Null for a missing object or one without a dictionary. The pointer leads into the document's own
// object, so a caller that goes on to edit the document needs a copy.
const Dictionary* dict_at(const Document& doc, ObjectId id) {
  const PdfObject* object = doc.get_object(id);
  return object ? object->dict_if() : nullptr;
}

// A field entry, inherited up the /Parent chain.
const PdfObject* field_entry(const Document& doc, const Dictionary& d, std::string_view key) {
  // The nearest node that has the key wins, so a widget's own entry overrides its parent's. The
  // step limit ends the climb when /Parent links form a loop.
  const Dictionary* node = &d;
  for (std::size_t step = 0; node && step < forms::kMaxFieldDepth; ++step) {
    if (const PdfObject* v = node->get(key)) return v;
    const PdfObject* parent = node->get("Parent");
    node = parent ? doc.resolve(*parent).dict_if() : nullptr;
  }
  return nullptr;
}

// An entry that is absent or no integer reads as 0, so a flag test on it finds no bit set.
std::int64_t integer_entry(const Document& doc, const Dictionary& d, std::string_view key) {
  const PdfObject* v = field_entry(doc, d, key);
  return v ? v->integer_if().value_or(0) : 0;
}

// The order matters: a page's own /Resources replaces the inherited one as a whole, so the
// inherited entries must be on the page before a slot in it is picked for writing.
content::ResourceSlot own_slot(Document& doc, ObjectId page, std::string_view kind) {
  content::ensure_own_resources(doc, page);
  return content::locate_resource_slot(doc, page, kind, kResourceErrors);
}

// Yellow unless /C gives finite numbers, which replace the components one by one. A /Rect of 100
// 200 180 212 becomes a filled box at 100 200, 80 wide and 12 high. The q and Q keep the fill
// colour from reaching content drawn later.
std::string highlight_fragment(const Dictionary& annot, const Rect4& r) {
  std::array<double, 3> rgb{1, 1, 0};
  if (const PdfObject* c = annot.get("C"); c && c->array_if())
    for (std::size_t i = 0; i < 3 && i < c->array_if()->size(); ++i)
      if (auto v = (*c->array_if())[i].number_if(); v && std::isfinite(*v)) rgb[i] = *v;
  return "q\n" + format_number(rgb[0]) + " " + format_number(rgb[1]) + " " + format_number(rgb[2]) + " rg\n" +
         format_number(r[0]) + " " + format_number(r[1]) + " " + format_number(std::fabs(r[2] - r[0])) + " " +
         format_number(std::fabs(r[3] - r[1])) + " re f\nQ\n";
}

// One line of text in _FFlat; none (with a warning) when Helvetica's
// WinAnsiEncoding cannot show it.
std::optional<std::string> text_fragment(std::string_view text, double size, double x, double y,
                                         std::string_view what) {
  // The encoder throws on a character the font lacks; catching it here costs one annotation or
  // field its painting rather than ending the whole call.
  std::string codes;
  try {
    codes = content::encode_for_font(content::StandardFont::Helvetica, text);
  } catch (const PdfError& e) {
    diag::warn(kLog, std::string(what) + " left as it is: " + e.message());
    return std::nullopt;
  }
  // The font is named, not embedded, so the page must have kFlattenFont registered by the time
  // this is drawn. Escaping keeps a parenthesis or backslash in the text from ending the string
  // early.
  return "q\nBT\n0 0 0 rg\n/" + std::string(kFlattenFont) + " " + format_number(size) + " Tf\n" +
         format_number(x) + " " + format_number(y) + " Td\n(" + watermark::escape_pdf_string(codes) +
         ") Tj\nET\nQ\n";
}

// The page's /Annots array: its own or the array object it names.
PdfObject::Array* annots_mut(Document& doc, ObjectId page) {
  PdfObject* object = doc.get_object_mut(page);
  PdfObject* annots = object ? object->get_mut("Annots") : nullptr;
  if (!annots) return nullptr;
  // An indirect array is edited in its own object, so the page's reference to it stays valid.
  if (auto id = annots->reference_if()) {
    PdfObject* target = doc.get_object_mut(*id);
    return target ? target->array_if() : nullptr;
  }
  return annots->array_if();
}

void unlink_from_page(Document& doc, ObjectId page, const std::vector<ObjectId>& removed) {
  PdfObject::Array* annots = annots_mut(doc, page);
  if (!annots) return;
  for (ObjectId id : removed) forms::remove_references_to(*annots, id);
  PdfObject* page_object = doc.get_object_mut(page);
  const PdfObject* entry = page_object->get("Annots");
  // Removing the entry destroys a direct array and leaves `annots` dangling, so this comes last.
  // An array in its own object stays, even when empty.
  if (annots->empty() && entry && entry->array_if()) page_object->dict_if()->remove("Annots");
}

// The form's /Fields array: its own or the array object it names.
PdfObject::Array* fields_mut(Document& doc) {
  auto at = forms::locate_acroform(doc);
  Dictionary* form = at ? forms::acroform_mut(doc, *at) : nullptr;
  PdfObject* fields = form ? form->get_mut("Fields") : nullptr;
  if (!fields) return nullptr;
  if (auto id = fields->reference_if()) {
    PdfObject* target = doc.get_object_mut(*id);
    return target ? target->array_if() : nullptr;
  }
  return fields->array_if();
}

// Null when the node has no /Kids array, direct or one reference away; unlink_field takes that as
// the end of its climb.
PdfObject::Array* kids_mut(Document& doc, ObjectId node) {
  PdfObject* object = doc.get_object_mut(node);
  PdfObject* kids = object ? object->get_mut("Kids") : nullptr;
  if (!kids) return nullptr;
  if (auto id = kids->reference_if()) {
    PdfObject* target = doc.get_object_mut(*id);
    return target ? target->array_if() : nullptr;
  }
  return kids->array_if();
}

// Takes a painted widget out of the field tree: from /Fields and its
// parent's /Kids, and a parent left without kids out in turn.
void unlink_field(Document& doc, ObjectId widget) {
  // Climbs as long as nodes run empty. If a widget is its parent's one kid, the parent's /Kids
  // becomes empty and the parent is unlinked in the next round; with a second kid left, the climb
  // stops there. Top-level fields are found in /Fields, the others in /Kids, so both are tried at
  // each level.
  std::optional<ObjectId> node = widget;
  for (std::size_t step = 0; node && step < forms::kMaxFieldDepth; ++step) {
    if (PdfObject::Array* fields = fields_mut(doc)) forms::remove_references_to(*fields, *node);
    const Dictionary* d = dict_at(doc, *node);
    const PdfObject* parent = d ? d->get("Parent") : nullptr;
    auto parent_id = parent ? parent->reference_if() : std::nullopt;
    PdfObject::Array* kids = parent_id ? kids_mut(doc, *parent_id) : nullptr;
    if (!kids) return;
    forms::remove_references_to(*kids, *node);
    node = kids->empty() ? parent_id : std::nullopt;
  }
}

// The form goes only when no field is left in it.
void drop_empty_form(Document& doc) {
  // A form in which no /Fields array can be found counts as empty too.
  const PdfObject::Array* fields = fields_mut(doc);
  if (fields && !fields->empty()) return;
  if (PdfObject* catalog = doc.get_object_mut(doc.root()); catalog && catalog->dict_if())
    catalog->dict_if()->remove("AcroForm");
}

// Removes what was flattened from the page, the form and the object table.
void remove_flattened(Document& doc, ObjectId page, const std::vector<ObjectId>& removed,
                      const std::vector<ObjectId>& widgets) {
  // Deleting comes last because unlink_field reads each widget's /Parent from the object table; a
  // widget deleted earlier would leave its references in the field tree.
  unlink_from_page(doc, page, removed);
  for (ObjectId widget : widgets) unlink_field(doc, widget);
  if (!widgets.empty()) drop_empty_form(doc);
  for (ObjectId id : removed) doc.remove_object(id);
}

ObjectId register_font(Document& doc, ObjectId page, Session& session) {
  session.font = ensure_flatten_font(doc, page, session.font);
  return *session.font;
}

// What one annotation adds to the page, when it draws.
struct Drawn {
  std::string fragment;
  // Set for text painted in kFlattenFont; the caller then registers the font once for the page,
  // however many annotations ask for it.
  bool needs_font = false;
};

// None means that the annotation stays on the page untouched. An appearance stream takes
// precedence whatever the subtype; the hand-made drawings serve highlights and free text that have
// none.
std::optional<Drawn> draw_annotation(Document& doc, ObjectId page, const Dictionary& annot) {
  if (annotations::hidden_annotation(annot)) return std::nullopt;
  const auto rect = annotations::annotation_rect(annot);
  if (!rect) return std::nullopt;
  const PdfObject* subtype = annot.get("Subtype");
  if (subtype && subtype->is_name("Widget")) {
    // Signatures go with the signature step; passwords are never painted.
    const PdfObject* ft = field_entry(doc, annot, "FT");
    if ((ft && ft->is_name("Sig")) || (integer_entry(doc, annot, "Ff") & kPasswordFlag)) return std::nullopt;
  }
  if (auto form = annotations::appearance_stream_id(doc, annot)) {
    auto fragment = annotations::appearance_fragment(doc, page, *form, *rect, kAppearancePrefix);
    if (!fragment) return std::nullopt;
    return Drawn{std::move(*fragment), false};
  }
  if (subtype && subtype->is_name("Highlight")) return Drawn{highlight_fragment(annot, *rect), false};
  if (subtype && subtype->is_name("FreeText")) {
    const PdfObject* contents = annot.get("Contents");
    const std::string text =
        contents && contents->string_if() ? text::decode_pdf_text(*contents->string_if()) : "";
    if (text.empty()) return std::nullopt;
    // The baseline lies 12 points, one font size, below the top edge: a /Rect of 50 700 200 740
    // puts the text at x 50, y 728.
    auto fragment = text_fragment(text, 12, (*rect)[0], std::fabs((*rect)[3] - (*rect)[1]) + (*rect)[1] - 12,
                                  "A free-text annotation");
    if (!fragment) return std::nullopt;
    return Drawn{std::move(*fragment), true};
  }
  return std::nullopt;
}

// Returns the number of annotations drawn. A page without an /Annots array, or with nothing to
// draw, gets no new content.
std::size_t flatten_page_annotations(Document& doc, std::size_t page_index, Session& session) {
  const ObjectId page = doc.page_id(page_index);
  const PdfObject* page_object = doc.get_object(page);
  if (!page_object) throw PdfError::object_not_found(page);
  const PdfObject::Array* annots = page_object->dict_if() ? annots_mut(doc, page) : nullptr;
  if (!annots) return 0;
  // A copy, because the array itself is edited while its annotations are being removed, and the
  // items are walked twice.
  const PdfObject::Array items = *annots;

  std::string fragment;
  bool needs_font = false;
  std::vector<ObjectId> removed, widgets;
  for (const PdfObject& item : items) {
    auto id = item.reference_if();
    const Dictionary* d = id ? dict_at(doc, *id) : nullptr;
    // Annotations written directly into the array have no object id to delete by, so they are
    // passed over and stay.
    if (!d || d->empty()) continue;
    // Copied because drawing gets the document for writing, and `d` points into it.
    const Dictionary annot = *d;
    auto drawn = draw_annotation(doc, page, annot);
    if (!drawn) continue;
    // Fragments keep the order of /Annots, so a later annotation paints over an earlier one.
    fragment += drawn->fragment;
    needs_font = needs_font || drawn->needs_font;
    removed.push_back(*id);
    if (const PdfObject* subtype = annot.get("Subtype"); subtype && subtype->is_name("Widget")) widgets.push_back(*id);
  }
  if (removed.empty()) return 0;
  // Taken before the pop-ups join the list, so they are deleted but not counted.
  const std::size_t count = removed.size();
  // Pop-ups of drawn annotations go with them.
  const std::unordered_set<ObjectId> drawn_ids(removed.begin(), removed.end());
  for (const PdfObject& item : items) {
    auto id = item.reference_if();
    const Dictionary* d = id ? dict_at(doc, *id) : nullptr;
    const PdfObject* subtype = d ? d->get("Subtype") : nullptr;
    const PdfObject* parent = subtype && subtype->is_name("Popup") ? d->get("Parent") : nullptr;
    if (parent && parent->reference_if() && drawn_ids.count(*parent->reference_if())) removed.push_back(*id);
  }
  if (needs_font) register_font(doc, page, session);
  content::append_to_page_contents(doc, page, as_bytes(fragment));
  remove_flattened(doc, page, removed, widgets);
  return count;
}

// The size before the first "Tf" of a default appearance; 12 without one
// (or for the automatic size 0).
double appearance_font_size(const Dictionary& d) {
  // In "/Helv 9.5 Tf 0 g" the token before Tf is 9.5, which is the size.
  const PdfObject* da = d.get("DA");
  const std::string* text = da ? da->string_if() : nullptr;
  if (!text) return 12;
  std::vector<std::string_view> tokens;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    // The last token has no white space after it; the minimum turns "not found" into the end of
    // the text.
    const std::size_t end = std::min(rest.find_first_of(" \t\r\n\f"), rest.size());
    if (rest.substr(0, end) == "Tf") {
      if (tokens.empty()) return 12;
      double size = 0;
      const std::string_view token = tokens.back();
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), size);
      // The whole token must be a number, so "9pt" falls back to 12 instead of being read as 9.
      if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(size) || size <= 0)
        return 12;
      return size;
    }
    tokens.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return 12;
}

// A choice field's value is an export value; the field shows the text
// its /Opt pair [export shown] gives for it.
std::string shown_value(const Document& doc, const forms::FormFieldInfo& field, const Dictionary& d) {
  // Needs a field with a value; flatten_fields skips those without one before it calls this.
  if (field.field_type != "Ch") return *field.value;
  const PdfObject* opt = field_entry(doc, d, "Opt");
  const PdfObject::Array* options = opt ? doc.resolve(*opt).array_if() : nullptr;
  if (!options) return *field.value;
  for (const PdfObject& item : *options) {
    const PdfObject::Array* pair = doc.resolve(item).array_if();
    // An option that is a plain string is its own shown text, so passing over it ends in the same
    // value.
    if (!pair || pair->size() != 2) continue;
    const std::string* exported = doc.resolve((*pair)[0]).string_if();
    const std::string* shown = doc.resolve((*pair)[1]).string_if();
    // With the pair [(DE) (Germany)] and the value DE, the page shows Germany. The first matching
    // pair wins.
    if (exported && shown && text::decode_pdf_text(*exported) == *field.value) return text::decode_pdf_text(*shown);
  }
  return *field.value;
}

// The first loop only reads, so the dictionary pointers in it stay valid; all edits wait for the
// second loop.
std::size_t flatten_fields(Document& doc, Session& session) {
  struct PageWork {
    std::string fragment;
    std::vector<ObjectId> widgets;
  };
  // Keyed by page index, so pages are edited in order and each gets one append for all its fields.
  std::map<std::size_t, PageWork> pages;
  std::size_t count = 0;
  for (const forms::FormFieldInfo& field : forms::get_form_fields(doc)) {
    if (field.field_type == "Btn" || field.field_type == "Sig") continue;
    if (!field.value || field.value->empty() || !field.page_index || !field.rect) continue;
    const Dictionary* d = dict_at(doc, field.object_id);
    if (!d || annotations::hidden_annotation(*d) || (integer_entry(doc, *d, "Ff") & kPasswordFlag)) continue;
    const Rect4& r = *field.rect;
    // The text starts 2 points in from the lower left corner: a rectangle with its corner at 100
    // 500 puts it at 102 502.
    auto fragment = text_fragment(shown_value(doc, field, *d), appearance_font_size(*d), r[0] + 2, r[1] + 2,
                                  "The field '" + field.name + "'");
    if (!fragment) continue;
    PageWork& work = pages[*field.page_index];
    work.fragment += *fragment;
    work.widgets.push_back(field.object_id);
    ++count;
  }
  // A copy: registering the font and appending content drop the cached list.
  const std::vector<ObjectId> page_ids = doc.collect_page_refs();
  for (const auto& [index, work] : pages) {
    const ObjectId page = page_ids[index];
    register_font(doc, page, session);
    content::append_to_page_contents(doc, page, as_bytes(work.fragment));
    // Everything painted here is a widget, so one list serves both for the page's /Annots and for
    // the field tree.
    remove_flattened(doc, page, work.widgets, work.widgets);
  }
  return count;
}

}  // namespace

ObjectId ensure_flatten_font(Document& doc, ObjectId page, std::optional<ObjectId> font) {
  const content::ResourceSlot slot = own_slot(doc, page, "Font");
  const ObjectId id = font ? *font : doc.add_object(content::to_font_dict(content::StandardFont::Helvetica));
  content::insert_resource(doc, slot, "Font", kFlattenFont, PdfObject::reference(id));
  return id;
}

// The session lasts for this call alone, so a second call that paints free text adds another font
// object.
std::size_t flatten_annotations(Document& doc, std::size_t page_index) {
  Session session;
  return flatten_page_annotations(doc, page_index, session);
}

// Paints values alone: stale appearances are not rebuilt and signatures are not removed, unlike in
// flatten_document.
std::size_t flatten_forms(Document& doc) {
  Session session;
  return flatten_fields(doc, session);
}

std::pair<std::size_t, std::size_t> flatten_document(Document& doc) {
  Session session;
  // Another program may have set values without redrawing their widgets.
  forms::refresh_stale_appearances(doc);
  std::size_t annotations = 0;
  for (std::size_t i = 0; i < doc.page_count(); ++i) annotations += flatten_page_annotations(doc, i, session);
  // Widgets drawn from their appearance are already gone and were counted as annotations. With
  // three such fields and one that has a value but no appearance, the result is {3, 1}.
  const std::size_t fields = flatten_fields(doc, session);
  // A signature over a changed document no longer holds; an untouched one does.
  if (annotations + fields > 0) signatures::remove_signatures(doc);
  return {annotations, fields};
}

}  // namespace quira::flatten

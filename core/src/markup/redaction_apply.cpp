/*
 * Replaces a page's content with a redacted copy, then clears away what the marks cover outside
 * it. The marks become areas, the engine runs over the content, its mutations are carried out, and
 * one new stream is installed from the engine's bytes with the fill boxes and overlay texts after
 * them. The engine gets the document as const and hands its changes back as mutations, so writing
 * is left to the steps around it. Annotations and marks go next, and a sweep against a snapshot
 * taken before the first change comes last. Erasing image pixels shares the engine, install and
 * sweep steps but paints no boxes.
 */
#include "markup/redaction_apply.h"

#include <cmath>

#include "content/page_content.h"
#include "content/page_fonts.h"
#include "markup/redaction_annots.h"
#include "markup/redaction_marks.h"
#include "markup/redaction_objects.h"
#include "markup/remove_signatures.h"
#include "pdf/text_string.h"

namespace quira::redaction {

namespace {

// The outcome of the accepted run. The mutations are still requests that carry_out has to perform,
// and the bytes are not yet wrapped in q and Q.
struct EngineOutput {
  Bytes bytes;
  bool changed = false;
  std::vector<Mutation> mutations;
  RedactionResult counts;
  std::set<std::pair<std::optional<ObjectId>, std::string>> released_names;
};

// A page without a dictionary or without Contents gives empty bytes, so the engine still runs and
// the boxes are still painted.
Bytes page_content(const Document& doc, ObjectId page) {
  const PdfObject* node = doc.get_object(page);
  const PdfObject* contents = node && node->dict_if() ? node->get("Contents") : nullptr;
  return contents ? doc.collect_stream_data(*contents) : Bytes{};
}

// The engine over the page's content; again, with the objects concerned
// treated as shared, while a run changed in place something drawn twice.
EngineOutput run_engine(const Document& doc, ObjectId page, const std::vector<Area>& areas,
                        bool images_only) {
  // Built once for all rounds, which holds because no round changes the document.
  const RefIndex refs(doc);
  const ResCtx ctx = page_resource_ctx(doc, page, &refs);
  const Bytes content = page_content(doc, page);
  std::set<ObjectId> shared;
  // Each round starts a fresh Redactor on the original content, so no bytes, counts or mutations
  // of a discarded round survive; only the shared set grows. The last permitted round is taken as
  // it is, which bounds the loop.
  for (int round = 1;; ++round) {
    Redactor r(doc, areas, images_only);
    r.refs = &refs;
    r.shared = shared;
    RunOutput out = r.run(content, Matrix::identity(), ctx, 0);
    const std::set<ObjectId> twice = r.drawn_twice_in_place();
    if (twice.empty() || round >= kMaxEngineRounds)
      return {std::move(out.bytes), out.changed, std::move(r.mutations), r.counts,
              std::move(r.released_names)};
    shared.insert(twice.begin(), twice.end());
  }
}

// Mutations come first, so that the check for unused names sees the objects as the mutations left
// them.
void carry_out(Document& doc, ObjectId page, const EngineOutput& engine) {
  for (const Mutation& m : engine.mutations) apply_mutation(doc, m, page);
  drop_unused_names(doc, engine.released_names, page);
}

// The page's only content stream from now on; old streams nothing else
// uses go.
void install_content(Document& doc, ObjectId page, Bytes bytes) {
  // Read before Contents is replaced, since afterwards the page no longer leads to its old
  // streams.
  const std::vector<ObjectId> old = content::page_content_stream_ids(doc, page);
  const ObjectId id = doc.add_object(PdfObject::stream(Dictionary{}, std::move(bytes)));
  PdfObject* node = doc.get_object_mut(page);
  if (!node || !node->dict_if()) return;
  node->dict_if()->set("Contents", PdfObject::reference(id));
  // The page already points at the new stream here, so its own references no longer count; a
  // stream that another page also uses keeps a count above zero and stays.
  for (ObjectId stream : old)
    if (count_refs(doc, stream) == 0) doc.remove_object(stream);
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// The q and Q pair undoes the matrix, clip and colours of the page's content, when its own pairs
// balance, so the boxes appended later use plain page coordinates. The line break before Q keeps
// it apart from the last operator.
Bytes wrapped(const Bytes& engine_bytes) {
  Bytes out;
  out.reserve(engine_bytes.size() + 8);
  append(out, "q\n");
  out.insert(out.end(), engine_bytes.begin(), engine_bytes.end());
  append(out, "\nQ\n");
  return out;
}

// The operator re takes a corner, a width and a height: the rectangle 100, 200, 300, 220 is
// written with the operands 100, 200, 200 and 20.
std::string fill_box(const Area& a) {
  const Rect& r = a.rect;
  return "q\n" + fmt_num(a.fill[0]) + " " + fmt_num(a.fill[1]) + " " + fmt_num(a.fill[2]) + " rg\n" +
         fmt_num(r[0]) + " " + fmt_num(r[1]) + " " + fmt_num(r[2] - r[0]) + " " + fmt_num(r[3] - r[1]) +
         " re f\nQ\n";
}

// The text in Helvetica's WinAnsi codes, "?" for what it cannot show, and
// its number of characters.
std::pair<std::string, std::size_t> winansi_codes(std::string_view utf8) {
  std::string codes;
  std::size_t count = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const Utf8Char c = read_utf8_char(utf8, at);
    at += c.length;
    ++count;
    // A character read without a value and a control character below 0x20 skip the lookup and
    // become "?". One byte is pushed per character, so the count equals the length of the codes.
    const auto code = c.value && *c.value >= 0x20
                          ? content::code_for_char(content::StandardFont::Helvetica, *c.value)
                          : std::nullopt;
    codes.push_back(code ? static_cast<char>(*code) : '?');
  }
  return {codes, count};
}

// One line of text, centred in the area and clipped to it. The area must have an overlay text,
// which is dereferenced without a check.
std::string overlay(const Area& a, const std::string& font) {
  const Rect& r = a.rect;
  const double w = r[2] - r[0], h = r[3] - r[1], s = a.overlay_font_size;
  const auto [codes, n] = winansi_codes(*a.overlay_text);
  // The width is estimated at half the font size per character: four characters at size 12 take
  // 24, so in a box from 100 to 200 they start at 138. Text too wide for the box starts 1 unit
  // inside the left edge, and the clip cuts its end.
  const double x = std::max(r[0] + (w - static_cast<double>(n) * s * 0.5) / 2, r[0] + 1);
  const double y = r[1] + (h - 0.7 * s) / 2;
  const Rgb& c = a.overlay_color;
  return "q\n" + fmt_num(r[0]) + " " + fmt_num(r[1]) + " " + fmt_num(w) + " " + fmt_num(h) + " re W n\nBT\n" +
         fmt_num(c[0]) + " " + fmt_num(c[1]) + " " + fmt_num(c[2]) + " rg\n/" + font + " " + fmt_num(s) +
         " Tf\n" + fmt_num(x) + " " + fmt_num(y) + " Td\n(" + escape_pdf_string(codes) + ") Tj\nET\nQ\n";
}

// A mark with several quads gives several areas, so there can be more areas than marks.
std::vector<Area> mark_areas(const std::vector<Mark>& marks) {
  std::vector<Area> areas;
  for (const Mark& m : marks)
    for (Area& a : areas_from_annot(m.second)) areas.push_back(std::move(a));
  return areas;
}

// The page's resources gain the font only when some area has a text; one name then serves all the
// overlays.
std::optional<std::string> overlay_font(Document& doc, ObjectId page, const std::vector<Area>& areas) {
  for (const Area& a : areas)
    if (a.overlay_text) return content::ensure_font_on_page(doc, page, content::StandardFont::Helvetica);
  return std::nullopt;
}

std::vector<Rect> rects_of(const std::vector<Area>& areas) {
  std::vector<Rect> rects;
  for (const Area& a : areas) rects.push_back(a.rect);
  return rects;
}

// The token total is a sum of the other counts: 3 glyphs, 1 path and 2 annotations give 6.
RedactionResult result_of(std::uint64_t applied, const RedactionResult& engine, std::uint64_t annotations) {
  RedactionResult r = engine;
  r.redactions_applied = applied;
  r.annotations_removed = annotations;
  r.tokens_removed = r.glyphs_removed + r.paths_modified + r.images_modified + r.forms_modified + annotations;
  return r;
}

}  // namespace

// Without the backslash, a lone ")" in an overlay text would end the string early and leave the
// rest to be read as operators.
std::string escape_pdf_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

RedactionResult apply_redactions_inner(Document& doc, std::size_t page_index) {
  const ObjectId page = page_id_at(doc, page_index);
  const std::vector<Mark> marks = collect_redaction_annotations(doc, page);
  if (marks.empty()) return {};
  // The snapshot and the next free id are taken before the first change, so the sweep can tell
  // what this call orphaned or added from what was unreachable already.
  const std::unordered_set<ObjectId> before = reachable_objects(doc);
  const std::uint64_t first_new = doc.next_id;
  // Drawn before the engine runs, so the box cuts a visible signature as it
  // cuts the rest of the page.
  signatures::remove_signatures(doc, signatures::SignatureLook::KeepOnPage);
  // Reached only when the page has marks; a page without any returns earlier and leaves the
  // signatures and this record alone.
  doc.source.reset();

  const std::vector<Area> areas = mark_areas(marks);
  const std::optional<std::string> font = overlay_font(doc, page, areas);
  const EngineOutput engine = run_engine(doc, page, areas, false);
  carry_out(doc, page, engine);
  Bytes content = wrapped(engine.bytes);
  // Boxes follow the content and so paint over it, each before its own text. Where areas overlap,
  // a later box covers an earlier text.
  for (const Area& a : areas) {
    append(content, fill_box(a));
    if (a.overlay_text && font) append(content, overlay(a, *font));
  }
  install_content(doc, page, std::move(content));

  // As a set, a mark that the page lists twice is detached and removed once.
  std::set<ObjectId> mark_ids;
  for (const Mark& m : marks) mark_ids.insert(m.first);
  const std::uint64_t removed = remove_annotations_under(doc, page, mark_ids, rects_of(areas));
  for (ObjectId id : mark_ids) {
    // Detached before removal, so that the page's list does not keep a reference to a missing
    // object.
    detach_annotation(doc, page, id);
    doc.remove_object(id);
  }
  // The thumbnail is a separate picture of the page as it looked before the redaction.
  if (PdfObject* node = doc.get_object_mut(page); node && node->dict_if()) node->dict_if()->remove("Thumb");
  sweep_orphans(doc, before, first_new);
  return result_of(marks.size(), engine.counts, removed);
}

RedactionResult apply_redactions(Document& doc, std::size_t page_index) {
  return error::catch_pdf("redact", [&] { return apply_redactions_inner(doc, page_index); });
}

RedactionResult apply_all_redactions(Document& doc) {
  const std::size_t pages = doc.page_count();
  RedactionResult total;
  // Nothing is caught here, so when a page fails the totals gathered so far are lost to the
  // caller.
  for (std::size_t i = 0; i < pages; ++i) {
    const RedactionResult r = apply_redactions(doc, i);
    total.redactions_applied += r.redactions_applied;
    total.tokens_removed += r.tokens_removed;
    total.glyphs_removed += r.glyphs_removed;
    total.paths_modified += r.paths_modified;
    total.images_modified += r.images_modified;
    total.forms_modified += r.forms_modified;
    total.annotations_removed += r.annotations_removed;
  }
  return total;
}

RedactionResult erase_image_pixels_in(Document& doc, std::size_t page_index,
                                      const std::vector<annotations::Rect>& boxes) {
  const ObjectId page = page_id_at(doc, page_index);
  std::vector<Area> areas;
  for (const annotations::Rect& b : boxes) {
    // Written as a negated test so that a box with a NaN size is skipped too.
    if (!(b.width() > 0.01 && b.height() > 0.01)) continue;
    Area a;
    a.rect = {std::min(b.x1, b.x2), std::min(b.y1, b.y2), std::max(b.x1, b.x2), std::max(b.y1, b.y2)};
    a.fill = {1, 1, 1};
    a.overlay_color = {1, 1, 1};
    a.sample_background = true;
    areas.push_back(std::move(a));
  }
  if (areas.empty()) return {};
  const EngineOutput engine = run_engine(doc, page, areas, true);
  // Nothing under the boxes was altered, so the page keeps its own content streams.
  if (!engine.changed && engine.mutations.empty()) return {};
  // Taken after the engine run, which changes nothing, so that a call without effect does not pay
  // for the walk.
  const std::unordered_set<ObjectId> before = reachable_objects(doc);
  const std::uint64_t first_new = doc.next_id;
  carry_out(doc, page, engine);
  install_content(doc, page, wrapped(engine.bytes));
  sweep_orphans(doc, before, first_new);
  // Counts the boxes that passed the size test, not all those given.
  return result_of(areas.size(), engine.counts, 0);
}

}  // namespace quira::redaction

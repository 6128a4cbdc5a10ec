/*
 * Edits text in the content streams that draw a page, and appends text as a fragment where it is
 * to be drawn anew. Edits at a position resolve the stream that draws the old text, rewrite its
 * decoded bytes and commit them; a step that finds nothing returns 0, so callers can chain steps
 * from the narrowest to the broadest. The page-wide replacement is such a chain, driven by the
 * search text alone. The overloads taking a page index build a PageReading and hand it on, while
 * the others share the caller's reading, which must belong to the same document.
 */
#include "markup/replace_smart.h"

#include <algorithm>
#include <cmath>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "content/stamp_common.h"
#include "fonts/standard14.h"
#include "markup/redaction_apply.h"
#include "pdf/error.h"
#include "text_edit/blank.h"
#include "text_edit/codecs.h"
#include "text_edit/coverage.h"
#include "text_edit/edit_fonts.h"
#include "text_edit/editable_streams.h"
#include "text_edit/font_aware.h"
#include "text_edit/font_encoding.h"
#include "text_edit/page_reading.h"
#include "text_edit/page_text.h"
#include "text_edit/replace_across.h"
#include "text_edit/replace_in_stream.h"

namespace quira::text_edit {

namespace {

// Turns a zero-based index into the page's object id. An index equal to the page count already
// throws, with the index and the count in the error, so callers can use the id without a further
// check.
ObjectId checked_page(const Document& doc, std::size_t page_index) {
  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  return pages[page_index];
}

// The search and replacement as codes of the font of the first drawn
// string that holds the search text; none when either does not encode.
std::optional<std::pair<std::string, std::string>> encoded_pair(const Document& doc, const PdfObject& page,
                                                                std::string_view joined, std::string_view search,
                                                                std::string_view replacement) {
  const PdfObject* resources = page.get("Resources");
  ContentStreamInterpreter interp(doc, resources ? std::optional<PdfObject>(*resources) : std::nullopt);
  interp.read_text_only();
  const DisplayList commands = interp.interpret(as_bytes(joined));
  // The search text has to lie whole inside one drawn string: a word split over two text operators
  // gives no font here, and so no codes.
  const auto first = std::find_if(commands.begin(), commands.end(), [&](const DrawCommand& c) {
    return c.text_if() && c.text_if()->text.find(search) != std::string::npos;
  });
  if (first == commands.end()) return std::nullopt;
  const auto& entries = interp.font_cache().entries();
  const auto font = entries.find(first->text_if()->font);
  if (font == entries.end() || !font->second) return std::nullopt;
  // Both texts go through the same map of the same font, so the new codes are valid wherever the
  // old ones were drawn with it. One character without a code drops the pair, rather than writing
  // part of the text.
  const CharToCodeMap map = build_char_to_code_map(*font->second);
  auto old_codes = encode_for_font(search, *font->second, map);
  auto new_codes = encode_for_font(replacement, *font->second, map);
  if (!old_codes || !new_codes) return std::nullopt;
  return std::pair{std::move(*old_codes), std::move(*new_codes)};
}

// The search text matched in what each editable stream (page content and
// forms) shows, decoded through its fonts, and rewritten there in those
// fonts, so that words split across TJ elements or operators are found and
// nothing else on the page moves. 1 when a stream changed.
std::size_t replace_in_drawn_text(Document& doc, std::size_t page_index, std::string_view search,
                                  std::string_view replacement) {
  PageReading page(doc, page_index);
  const std::vector<EditableStream> streams = page.editable_streams();
  // New bytes are gathered for every stream before the first commit, so that each stream is read
  // and decoded against the document as it was when the reading was made.
  std::vector<std::pair<ObjectId, std::string>> patched;
  for (const EditableStream& stream : streams) {
    const std::string& data = page.stream_data(stream.id);
    std::string out = replace_text_in_decoded_ops(data, search, replacement, page.stream_fonts(stream),
                                                  stream.inherited_font);
    if (out != data) patched.emplace_back(stream.id, std::move(out));
  }
  for (const auto& [id, bytes] : patched) commit_patched_content(doc, doc.page_id(page_index), id, bytes);
  // Tells whether something changed, not how often: three matches in two streams still give 1.
  return patched.empty() ? 0 : 1;
}

// Where the overlay's baseline goes: the raw origin where the box agrees
// with it, else the box's origin lifted by the descent's share of its height.
Point overlay_origin(const Document& doc, std::size_t page_index, std::optional<std::string_view> font_name,
                     const OverlayPlace& place) {
  const std::string base = font_name ? resolve_base_font_for(doc, page_index, *font_name) : "Helvetica";
  const fonts::FontMetrics* found = fonts::FontMetrics::for_standard_font(base);
  const fonts::FontMetrics& metrics = found ? *found : fonts::HELVETICA;
  // Ascender and descender are in thousandths of the size, the descender normally negative. With
  // 718 and -207, d is 925; a box at y 100 with height 18.5 puts the baseline at 100 + 207 / 925 *
  // 18.5 = 104.14. A span under 2 becomes 1, which keeps the division defined for a font without
  // usable metrics.
  double d = static_cast<double>(metrics.ascender) - metrics.descender;
  if (d < 2) d = 1;
  const double baseline = place.y - (metrics.descender / d) * place.height;
  // The allowance grows with the text: 1.8 units at size 12, and 0.15 for sizes of 1 and below.
  // Both axes must agree within it for the raw origin to be used.
  const double tolerance = 0.15 * std::max(place.font_size, 1.0);
  // Written as a negation so that a height that is not a number takes the raw origin too, as zero
  // and negative heights do.
  if (!(place.height > 0) ||
      (std::abs(baseline - place.raw_y) <= tolerance && std::abs(place.x - place.raw_x) <= tolerance))
    return {place.raw_x, place.raw_y};
  return {place.x, baseline};
}

// Tells a Form XObject from a page content stream by its Subtype. An id that resolves to nothing,
// or to an object without a dictionary, counts as page content.
bool is_form_stream(const Document& doc, ObjectId id) {
  const PdfObject* object = doc.get_object(id);
  const PdfObject* subtype = object && object->dict_if() ? object->get("Subtype") : nullptr;
  return subtype && subtype->is_name("Form");
}

// The stream named by id, else the first listed one.
std::vector<EditableStream>::const_iterator stream_or_first(const std::vector<EditableStream>& streams,
                                                            std::optional<ObjectId> id) {
  // For an empty list this is the end iterator, so the caller must rule that out before
  // dereferencing the result.
  if (!id) return streams.begin();
  const auto found =
      std::find_if(streams.begin(), streams.end(), [&](const EditableStream& s) { return s.id == *id; });
  return found == streams.end() ? streams.begin() : found;
}

}  // namespace

// Clears the picture of old words in a scan, so that they do not show behind the text that
// replaces them. Boxes are in page space, and without boxes the images are not touched at all.
void erase_scanned_words(Document& doc, std::size_t page_index, const std::vector<PageRect>& boxes) {
  if (boxes.empty()) return;
  std::vector<annotations::Rect> rects;
  rects.reserve(boxes.size());
  for (const PageRect& b : boxes) rects.push_back({b.x1, b.y1, b.x2, b.y2});
  redaction::erase_image_pixels_in(doc, page_index, rects);
}

// Rewrites the old text inside its own stream. Returns 1 after a commit and 0 when there is no
// stream or no rewrite matched, in which case the document is unchanged and another strategy can
// be tried on the same reading.
std::size_t replace_text_smart(Document& doc, PageReading& page, std::string_view old_text,
                               std::string_view new_text, double font_size, double raw_x, double raw_y,
                               std::string_view font_name, const Rgb& color) {
  const std::size_t page_index = page.page_index();
  // Looked up before the rewrite, while the page still holds the old words that locate the boxes.
  // A blank new text is a removal and leaves the list empty, so the scan's pixels stay.
  const std::vector<PageRect> boxes = trim_ws(new_text).empty()
                                          ? std::vector<PageRect>{}
                                          : invisible_word_boxes(page, old_text, font_size, raw_x, raw_y);
  const ObjectId page_id = checked_page(doc, page_index);
  const auto resolved = resolve_stream_for_edit(page, font_name, old_text, font_size, raw_x, raw_y);
  const std::vector<EditableStream>& streams = page.editable_streams();
  if (streams.empty()) return 0;
  // Copies: the fonts may change the document below.
  const EditableStream stream = *stream_or_first(streams, resolved);
  const std::string bytes = page.stream_data(stream.id);
  FontTable fonts = edit_font_table(page, stream, font_name);
  // Decides whose resources receive added fonts: a form looks up font names in its own resources,
  // so a font added to the page alone might not be found from inside it.
  const std::optional<ObjectId> form = is_form_stream(doc, stream.id) ? std::optional(stream.id) : std::nullopt;
  const FontAwareEdit edit{old_text, new_text, font_size, raw_x, raw_y, font_name, color, stream.inherited_font};
  // Characters the stream already shows need no font work: extending the
  // font's subset for the rest of the text would rewrite all its glyphs.
  std::optional<std::string> rewritten = replace_changed_characters(bytes, edit, fonts);
  if (!rewritten) {
    // Fonts are added to a copy, kept only when the rewrite uses them: a
    // failed attempt leaves the page, and what was read of it, as it was.
    Document covered = doc;
    // Must run before the second attempt: it also brings the font table up to date, and the
    // rewrite encodes the new text from that table.
    cover_text(covered, page_index, font_name, new_text, fonts, form);
    rewritten = replace_text_font_aware(bytes, edit, fonts);
    if (!rewritten) return 0;
    // The copy takes over before the commit below, so the rewritten bytes land in the document
    // that holds the fonts they name.
    doc = std::move(covered);
  }
  if (!rewritten) return 0;
  // The whole stream is searched, so the name also counts when it was there before this edit.
  // Without the resource, the Tf operator would select a font that the form or page does not
  // define.
  if (rewritten->find("/_Quira_Helv") != std::string::npos)
    ensure_helvetica_on_page_as(doc, form.value_or(page_id), kHelveticaFallbackFont, stream.resources);
  commit_patched_content(doc, page_id, stream.id, *rewritten);
  erase_scanned_words(doc, page_index, boxes);
  return 1;
}

std::size_t replace_text_smart(Document& doc, std::size_t page_index, std::string_view old_text,
                               std::string_view new_text, double font_size, double raw_x, double raw_y,
                               std::string_view font_name, const Rgb& color) {
  PageReading page(doc, page_index);
  return replace_text_smart(doc, page, old_text, new_text, font_size, raw_x, raw_y, font_name, color);
}

// Tries the streams in their listed order instead of resolving one, and stops at the first where
// the text is found at the position. Returning straight after the commit also means that no
// reference into the reading is used once the document has changed.
std::size_t remove_text_at_span(Document& doc, PageReading& page, std::string_view old_text, double font_size,
                                double raw_x, double raw_y) {
  return error::catch_pdf("edit text", [&]() -> std::size_t {
    const ObjectId page_id = checked_page(doc, page.page_index());
    for (const EditableStream& stream : page.editable_streams()) {
      const std::string& bytes = page.stream_data(stream.id);
      const FontTable& fonts = page.stream_fonts(stream);
      if (auto removed = remove_text_at_span_in_stream(bytes, fonts, stream.inherited_font, font_size, raw_x, raw_y,
                                                       old_text))
        return commit_patched_content(doc, page_id, stream.id, *removed);
    }
    return 0;
  });
}

std::size_t force_blank_text_at_span(Document& doc, PageReading& page, std::string_view old_text,
                                     std::string_view font_name, const Rgb& color, double font_size, double raw_x,
                                     double raw_y) {
  // An empty replacement keeps the rest of the stream as it is. When this finds nothing the
  // document is unchanged, so the steps below start from the same bytes.
  if (const std::size_t done = replace_text_smart(doc, page, old_text, "", font_size, raw_x, raw_y, font_name, color))
    return done;
  // Not the page-wide replacement: that would also take the text out of
  // every other word on the page that contains it.
  if (remove_text_at_span(doc, page, old_text, font_size, raw_x, raw_y)) return 1;
  // Last because it works on whole text operators at the position, where the steps above look for
  // the text itself.
  return blank_ops_at_position_on_page(doc, page, old_text, font_name, font_size, raw_x, raw_y);
}

std::size_t force_blank_text_at_span(Document& doc, std::size_t page_index, std::string_view old_text,
                                     std::string_view font_name, const Rgb& color, double font_size, double raw_x,
                                     double raw_y) {
  PageReading page(doc, page_index);
  return force_blank_text_at_span(doc, page, old_text, font_name, color, font_size, raw_x, raw_y);
}

std::size_t move_text_native(Document& doc, std::size_t page_index, const MovedText& move) {
  PageReading page(doc, page_index);
  if (!replace_text_smart(doc, page, move.text, "", move.font_size, move.raw_x, move.raw_y, move.font_name,
                          move.color))
    remove_text_at_span(doc, page, move.text, move.font_size, move.raw_x, move.raw_y);
  // Box and raw origin move by the same offset: with x 72, raw x 70 and target 170, the box goes
  // to 172. The gap between them stays 2, so overlay_origin chooses between box and raw origin
  // just as it would have at the old place.
  const OverlayPlace place{move.x + move.target_raw_x - move.raw_x, move.y + move.target_raw_y - move.raw_y,
                           move.height, move.font_size, move.target_raw_x, move.target_raw_y};
  return replace_text_overlay(doc, page, move.text, move.font_name, move.color, place);
}

std::size_t replace_text_on_page(Document& doc, std::size_t page_index, std::string_view search,
                                 std::string_view replacement) {
  return error::catch_pdf("edit text",
                          [&] { return replace_text_on_page_inner(doc, page_index, search, replacement); });
}

// Four searches run in turn, and the first that changes anything ends the call: text decoded per
// stream, plain text in the joined page content, the same text as font codes, then matches
// spanning several operators. The result says that a change was committed and does not count
// matches.
std::size_t replace_text_on_page_inner(Document& doc, std::size_t page_index, std::string_view search,
                                       std::string_view replacement) {
  const ObjectId page_id = checked_page(doc, page_index);
  const PdfObject* page = doc.get_object(page_id);
  if (!page) throw PdfError::object_not_found(page_id);
  const PdfObject* contents = page->get("Contents");
  // An empty search is refused here because it would match at every position.
  if (!contents || search.empty()) return 0;
  if (const std::size_t done = replace_in_drawn_text(doc, page_index, search, replacement)) return done;
  // Fetched again because the call above takes the document for writing, and pointers into it
  // should not be relied on across that.
  page = doc.get_object(page_id);
  contents = page->get("Contents");
  // This joins the page's own content only. Text inside forms is reached by the decoded search
  // above and not by the steps that follow.
  const Bytes joined_bytes = doc.collect_stream_data(*contents);
  const std::string_view joined = as_chars(joined_bytes);
  // Bytes equal to the joined content mean that nothing matched, or that the replacement equals
  // the search. No stream id is passed, as the bytes stand for the page's content as a whole and
  // not for one of its streams.
  auto commit_if_changed = [&](const std::string& bytes) -> std::size_t {
    return bytes != joined ? commit_patched_content(doc, page_id, std::nullopt, bytes) : 0;
  };
  if (const std::size_t done = commit_if_changed(replace_text_in_stream(joined, search, replacement))) return done;
  if (auto codes = encoded_pair(doc, *page, joined, search, replacement)) {
    if (const std::size_t done = commit_if_changed(replace_encoded_in_stream(joined, codes->first, codes->second)))
      return done;
  }
  return commit_if_changed(replace_text_across_operations(joined, search, replacement));
}

std::size_t blank_ops_at_position_on_page(Document& doc, PageReading& page, std::string_view old_text,
                                          std::string_view font_name, double font_size, double raw_x,
                                          double raw_y) {
  const auto resolved = resolve_stream_for_edit(page, font_name, old_text, font_size, raw_x, raw_y);
  const std::vector<EditableStream>& streams = page.editable_streams();
  // A resolved stream missing from the list gives 0 here, where replace_text_smart would fall back
  // to the first stream. With nothing resolved the first stream is tried, and the end check below
  // also covers an empty list.
  const auto stream = resolved ? std::find_if(streams.begin(), streams.end(),
                                              [&](const EditableStream& s) { return s.id == *resolved; })
                               : streams.begin();
  if (stream == streams.end()) return 0;
  const ObjectId page_id = checked_page(doc, page.page_index());
  const std::string& bytes = page.stream_data(stream->id);
  const FontTable& fonts = page.stream_fonts(*stream);
  const auto blanked = blank_text_ops_at_position(bytes, fonts, font_name, font_size, raw_x, raw_y, old_text);
  if (!blanked) return 0;
  return commit_patched_content(doc, page_id, stream->id, *blanked);
}

std::size_t blank_ops_at_position_on_page(Document& doc, std::size_t page_index, std::string_view old_text,
                                          std::string_view font_name, double font_size, double raw_x,
                                          double raw_y) {
  PageReading page(doc, page_index);
  return blank_ops_at_position_on_page(doc, page, old_text, font_name, font_size, raw_x, raw_y);
}

std::size_t replace_text_overlay(Document& doc, PageReading& reading, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place) {
  return replace_text_overlay(doc, reading.page_index(), reading.page_fonts(), text, font_name, color, place);
}

// Draws the text on top of the page and removes nothing, so any old text has to be gone already.
// The font table is taken by value: fonts added for this text do not show up in the caller's
// table.
std::size_t replace_text_overlay(Document& doc, std::size_t page_index, FontTable fonts, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place) {
  const ObjectId page = checked_page(doc, page_index);
  // Encoded for the font it is shown in, so that non-ASCII text shows its
  // own glyphs rather than its UTF-8 bytes.
  const std::string_view resource = font_name.value_or(kHelveticaFallbackFont);
  // Comes before the encoding, which picks its font and codes from the table filled here. No form
  // is given because the fragment is page content and uses the page's resources.
  cover_text(doc, page_index, resource, text, fonts, std::nullopt);
  const StringOperand shown = try_encode_with_font(text, resource, fonts);
  const Point origin = overlay_origin(doc, page_index, font_name, place);
  const Rgb rgb = color.value_or(Rgb{0, 0, 0});
  // q and Q keep the colour, font and render mode inside the fragment. Mode 0 fills the glyphs
  // even if earlier content left mode 3, which draws nothing, as is usual for the text layer of a
  // scan. An origin of 72, 700 is written as the translation 1 0 0 1 72 700.
  const std::string bytes = "q\n" + content::format_number(rgb[0]) + " " + content::format_number(rgb[1]) + " " +
                            content::format_number(rgb[2]) + " rg\nBT\n0 Tr\n/" + shown.resource_name + " " +
                            content::format_number(place.font_size) + " Tf\n1 0 0 1 " +
                            format_pdf_number(origin.x) + " " + format_pdf_number(origin.y) + " Tm\n" +
                            shown.operand + " Tj\nET\nQ\n";
  // Checks the font the encoding settled on, not the one asked for: a requested font that cannot
  // show the text may have been exchanged for Helvetica, which the page must then define.
  if (shown.resource_name == kHelveticaFallbackFont) ensure_helvetica_on_page_as(doc, page, kHelveticaFallbackFont);
  content::append_to_page_contents(doc, page, as_bytes(bytes));
  return 1;
}

std::size_t replace_text_overlay(Document& doc, std::size_t page_index, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place) {
  PageReading reading(doc, page_index);
  return replace_text_overlay(doc, reading, text, font_name, color, place);
}

}  // namespace quira::text_edit

/*
 * Edits the text of one page by search and replace, by emptying operators at a position, or by
 * drawing a line on top. Search and replace joins the page's content and tries three rewriters in
 * turn, stopping at the first whose output differs from its input. Emptying works on one stream
 * and commits the patched bytes under that stream's id, whereas search and replace commits with no
 * id. The overlay leaves the drawn content as it stands and appends a piece that sets its own
 * colour, font and position.
 */
#include "text_edit/replace_smart.h"

#include <algorithm>
#include <cmath>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "content/stamp_common.h"
#include "fonts/standard14.h"
#include "pdf/error.h"
#include "text_edit/blank.h"
#include "text_edit/codecs.h"
#include "text_edit/edit_fonts.h"
#include "text_edit/editable_streams.h"
#include "text_edit/font_encoding.h"
#include "text_edit/replace_across.h"
#include "text_edit/replace_in_stream.h"

namespace quira::text_edit {

namespace {

// The index counts from zero, so an index equal to the page count already throws.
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
  const DisplayList commands = interp.interpret(as_bytes(joined));
  // The match is made on the text the interpreter decoded, not on the operand bytes, which is how
  // text in a font with its own codes is found after the byte search has failed.
  const auto first = std::find_if(commands.begin(), commands.end(), [&](const DrawCommand& c) {
    return c.text_if() && c.text_if()->text.find(search) != std::string::npos;
  });
  if (first == commands.end()) return std::nullopt;
  const auto& entries = interp.font_cache().entries();
  const auto font = entries.find(first->text_if()->font);
  // A cache entry can hold a null font, so the pointer is tested before build_char_to_code_map
  // dereferences it.
  if (font == entries.end() || !font->second) return std::nullopt;
  const CharToCodeMap map = build_char_to_code_map(*font->second);
  auto old_codes = encode_for_font(search, *font->second, map);
  auto new_codes = encode_for_font(replacement, *font->second, map);
  // One side alone is of no use: without the old codes there is nothing to look for, and without
  // the new ones nothing to write.
  if (!old_codes || !new_codes) return std::nullopt;
  return std::pair{std::move(*old_codes), std::move(*new_codes)};
}

// Where the overlay's baseline goes: the raw origin where the box agrees
// with it, else the box's origin lifted by the descent's share of its height.
Point overlay_origin(const Document& doc, std::size_t page_index, std::optional<std::string_view> font_name,
                     const OverlayPlace& place) {
  const std::string base = font_name ? resolve_base_font_for(doc, page_index, *font_name) : "Helvetica";
  const fonts::FontMetrics* found = fonts::FontMetrics::for_standard_font(base);
  const fonts::FontMetrics& metrics = found ? *found : fonts::HELVETICA;
  // The descender is subtracted, so a negative one adds to the height. The floor of 1 keeps the
  // division below away from zero when the metrics are empty.
  double d = static_cast<double>(metrics.ascender) - metrics.descender;
  if (d < 2) d = 1;
  // With an ascender of 750, a descender of -250 and a box 12 high at y 100, d is 1000 and the
  // baseline is 100 + 0.25 * 12 = 103.
  const double baseline = place.y - (metrics.descender / d) * place.height;
  // The allowance is 15% of the font size, with sizes below 1 counted as 1: 1.8 units at size 12,
  // 0.15 at size 0.5.
  const double tolerance = 0.15 * std::max(place.font_size, 1.0);
  // A box without a positive height (NaN included, hence the negated test) says nothing about the
  // baseline, so the raw origin is used then too. Both coordinates must agree for the raw origin
  // to win over a usable box.
  if (!(place.height > 0) ||
      (std::abs(baseline - place.raw_y) <= tolerance && std::abs(place.x - place.raw_x) <= tolerance))
    return {place.raw_x, place.raw_y};
  return {place.x, baseline};
}

}  // namespace

std::size_t replace_text_on_page(Document& doc, std::size_t page_index, std::string_view search,
                                 std::string_view replacement) {
  return error::catch_pdf("edit text",
                          [&] { return replace_text_on_page_inner(doc, page_index, search, replacement); });
}

std::size_t replace_text_on_page_inner(Document& doc, std::size_t page_index, std::string_view search,
                                       std::string_view replacement) {
  const ObjectId page_id = checked_page(doc, page_index);
  const PdfObject* page = doc.get_object(page_id);
  if (!page) throw PdfError::object_not_found(page_id);
  const PdfObject* contents = page->get("Contents");
  // An empty search would be found in whatever string is drawn first, so it is turned away before
  // encoded_pair can match it.
  if (!contents || search.empty()) return 0;
  const Bytes joined_bytes = doc.collect_stream_data(*contents);
  // This is a view into joined_bytes, which has to stay alive and unchanged until the last
  // rewriter has run.
  const std::string_view joined = as_chars(joined_bytes);
  // The rewriters report no match by handing back the same bytes, so a comparison decides.
  // Replacing a text by itself therefore commits nothing, and the next rewriter is tried.
  auto commit_if_changed = [&](const std::string& bytes) -> std::size_t {
    return bytes != joined ? commit_patched_content(doc, page_id, std::nullopt, bytes) : 0;
  };
  if (const std::size_t done = commit_if_changed(replace_text_in_stream(joined, search, replacement))) return done;
  // Reached only when the plain byte search changed nothing. This step interprets the whole page,
  // so it costs more than the first one.
  if (auto codes = encoded_pair(doc, *page, joined, search, replacement)) {
    if (const std::size_t done = commit_if_changed(replace_encoded_in_stream(joined, codes->first, codes->second)))
      return done;
  }
  // The last resort, for text split between operators; its result is returned even when it is 0.
  return commit_if_changed(replace_text_across_operations(joined, search, replacement));
}

std::size_t blank_ops_at_position_on_page(Document& doc, std::size_t page_index, std::string_view old_text,
                                          std::string_view font_name, double font_size, double raw_x,
                                          double raw_y) {
  const auto resolved = resolve_stream_for_edit(doc, page_index, font_name, old_text, font_size, raw_x, raw_y);
  const std::vector<EditableStream> streams = collect_editable_streams(doc, page_index);
  // There are three outcomes: the resolved stream, the first stream when none was resolved, or
  // end() when the resolved id is not among the page's streams or the page has none. The last one
  // returns 0.
  const auto stream = resolved ? std::find_if(streams.begin(), streams.end(),
                                              [&](const EditableStream& s) { return s.id == *resolved; })
                               : streams.begin();
  if (stream == streams.end()) return 0;
  const ObjectId page = checked_page(doc, page_index);
  const std::string bytes = edit_stream_data(doc, stream->id);
  // Font resource names have meaning only within the resources of the stream that uses them, so
  // the table is built for this stream and not for the page.
  const FontTable fonts = stream_font_table(doc, *stream, bytes);
  const auto blanked = blank_text_ops_at_position(bytes, fonts, font_name, font_size, raw_x, raw_y, old_text);
  if (!blanked) return 0;
  return commit_patched_content(doc, page, stream->id, *blanked);
}

std::size_t replace_text_overlay(Document& doc, std::size_t page_index, std::string_view text,
                                 std::optional<std::string_view> font_name, std::optional<Rgb> color,
                                 const OverlayPlace& place) {
  const ObjectId page = checked_page(doc, page_index);
  // Encoded for the font it is shown in, so that non-ASCII text shows its
  // own glyphs rather than its UTF-8 bytes.
  const StringOperand shown =
      try_encode_with_font(text, font_name.value_or(kHelveticaFallbackFont), page_font_cache(doc, page_index));
  const Point origin = overlay_origin(doc, page_index, font_name, place);
  const Rgb rgb = color.value_or(Rgb{0, 0, 0});
  // Appended content starts with whatever graphics state the page left behind. The q and Q pair
  // keeps the colour and font from leaking out, and "0 Tr" makes the text filled even if the page
  // ended in invisible mode.
  const std::string bytes = "q\n" + content::format_number(rgb[0]) + " " + content::format_number(rgb[1]) + " " +
                            content::format_number(rgb[2]) + " rg\nBT\n0 Tr\n/" + shown.resource_name + " " +
                            content::format_number(place.font_size) + " Tf\n1 0 0 1 " +
                            format_pdf_number(origin.x) + " " + format_pdf_number(origin.y) + " Tm\n" +
                            shown.operand + " Tj\nET\nQ\n";
  // The test is on the font the encoder settled on, not on the one asked for, because that name is
  // what the bytes above refer to.
  if (shown.resource_name == kHelveticaFallbackFont) ensure_helvetica_on_page_as(doc, page, kHelveticaFallbackFont);
  content::append_to_page_contents(doc, page, as_bytes(bytes));
  return 1;
}

}  // namespace quira::text_edit

#include "markup/replace_line.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "content/page_content.h"
#include "content/stamp_common.h"
#include "fonts/font_cache.h"
#include "fonts/standard14.h"
#include "markup/replace_smart.h"
#include "pdf/error.h"
#include "text_edit/blank.h"
#include "text_edit/codecs.h"
#include "text_edit/coverage.h"
#include "text_edit/edit_fonts.h"
#include "text_edit/editable_streams.h"
#include "text_edit/grouping.h"
#include "text_edit/measure.h"
#include "text_edit/page_text.h"
#include "text_edit/shift.h"

namespace quira::text_edit {

namespace {

// What the strategies share, derived once per edit.
struct LineContext {
  std::size_t page_index = 0;
  const LineEdit* edit = nullptr;
  PageReading* page = nullptr;  // of the edited document, kept for every step
  double room = 1;
  double own_width = 0;         // of the old text in its own font
  std::string base_font;        // of the line's font
  std::string write_font;       // the line's font, or _Quira_Helv
  std::string write_base_font;  // of the write font
  FontTable fonts;              // the page's, for measuring
  bool in_form = false;
  std::vector<PageRect> boxes;  // invisible words the new text replaces
  std::vector<TextSpan> spans;  // of the line as the page's text reads it
  std::vector<TextSpan> pieces;  // what each string operator of it shows
  // Page units per unit of the line's stream, and where the line starts on
  // the page when they differ: text written anew goes in page space.
  double scale = 1;
  std::optional<Point> page_origin;
  // The face that stands in for the line's font when that cannot show the
  // new text, under kMeasuredFallback in `fonts`: widths are measured in
  // the face that will draw them.
  bool measured_fallback = false;
};

// Where the stand-in face's record sits in a context's font table.
constexpr std::string_view kMeasuredFallback = "_measured_fallback";

// A piece of a fragment: its text and the horizontal scale written before it.
struct Piece {
  std::string text;
  std::optional<double> scale;
};

double page_right_edge(const Document& doc, std::size_t page_index) {
  try {
    const page::PageInfo info = doc.page_info(page_index);
    const page::Box box = info.crop_box.value_or(info.media_box);
    return std::max(box[0], box[2]);
  } catch (const std::exception&) {
    return kLineFallbackRightEdge;
  }
}

// What the page still draws of the old line: strings on one of its
// baselines, within its extent. A line set in pieces among other text
// (lyrics between notes, small capitals, accents drawn apart) keeps some
// after the first removal, and the column beside it on the same baseline
// is no part of it.
std::vector<TextSpan> spans_left(PageReading& page, const std::vector<TextSpan>& old_spans) {
  std::vector<TextSpan> left;
  if (old_spans.empty()) return left;
  double x0 = old_spans.front().x, x1 = x0;
  for (const TextSpan& old : old_spans) x0 = std::min(x0, old.x), x1 = std::max(x1, old.x + old.width);
  for (const TextSpan& s : page.unmerged_spans()) {
    if (trim_ws(s.text).empty() || s.invisible) continue;
    const double tolerance = position_tolerance(s.font_size);
    if (s.x < x0 - tolerance || s.x + s.width > x1 + tolerance) continue;
    if (std::any_of(old_spans.begin(), old_spans.end(),
                    [&](const TextSpan& old) { return std::abs(old.y - s.y) <= tolerance; }))
      left.push_back(s);
  }
  return left;
}

// The line the page's text reads at the edit's origin with the old text;
// none when no line there shows it.
std::optional<TextLine> edited_line(PageReading& page, const LineEdit& e) {
  const double tolerance = position_tolerance(e.font_size);
  std::vector<TextLine> lines = group_spans_into_lines(merge_adjacent_spans(page.unmerged_spans()));
  const auto at_origin = [&](const TextLine& l) {
    return std::abs(l.raw_x - e.raw_x) <= tolerance && std::abs(l.raw_y - e.raw_y) <= tolerance;
  };
  auto line = std::find_if(lines.begin(), lines.end(),
                           [&](const TextLine& l) { return l.text == e.old_text && at_origin(l); });
  if (line != lines.end()) return std::move(*line);
  // The page's text leaves out what lies off the page, which this reading
  // keeps: there the line may hold more than its text.
  line = std::find_if(lines.begin(), lines.end(), [&](const TextLine& l) {
    return !e.old_text.empty() && l.text.find(e.old_text) != std::string::npos && at_origin(l);
  });
  if (line == lines.end()) return std::nullopt;
  std::erase_if(line->spans, [&](const TextSpan& s) {
    const std::string_view piece = trim_ws(s.text);
    return piece.empty() || e.old_text.find(piece) == std::string_view::npos;
  });
  return std::move(*line);
}

LineContext derive(const Document& doc, PageReading& page, const LineEdit& edit) {
  const std::size_t page_index = page.page_index();
  LineContext c;
  c.page_index = page_index;
  c.edit = &edit;
  c.page = &page;
  if (!trim_ws(edit.new_text).empty())
    c.boxes = invisible_word_boxes(page, edit.old_text, edit.font_size, edit.raw_x, edit.raw_y);
  c.room = std::max(page_right_edge(doc, page_index) - edit.display_x - kLineRightMargin, 1.0);
  c.base_font = resolve_base_font_for(doc, page_index, edit.font_name);
  c.fonts = page.page_fonts();
  // The line's own font, which the text written anew keeps where it can
  // show it, else a face of its kind (cover_text); Helvetica only for a font
  // the page's resources lack.
  c.write_font = c.fonts.count(edit.font_name) ? std::string(edit.font_name) : std::string(kHelveticaFallbackFont);
  c.write_base_font = resolve_base_font_for(doc, page_index, c.write_font);
  c.in_form = text_edit_target_is_form(page, edit.font_name, edit.old_text, edit.font_size, edit.raw_x, edit.raw_y);
  if (std::optional<TextLine> line = edited_line(page, edit)) c.spans = std::move(line->spans);
  // The strings that show its text; an accent drawn apart is no word to miss.
  c.pieces = spans_left(page, c.spans);
  std::erase_if(c.pieces, [&](const TextSpan& s) { return edit.old_text.find(trim_ws(s.text)) == std::string_view::npos; });
  if (!c.spans.empty() && c.spans.front().raw_font_size > 0) {
    const TextSpan& first = c.spans.front();
    const double scale = first.font_size / first.raw_font_size;
    if (std::isfinite(scale) && scale > 0 && std::abs(scale - 1) > 0.01) {
      const fonts::FontMetrics* found = fonts::FontMetrics::for_standard_font(first.base_font);
      const fonts::FontMetrics& metrics = found ? *found : fonts::HELVETICA;
      c.scale = scale;
      c.page_origin = Point{first.x, first.y + first.font_size * (-metrics.descender / 1000.0)};
    }
  }
  c.own_width =
      c.scale * measure_text_width_cached(c.base_font, edit.old_text, c.fonts, edit.font_name, edit.font_size);
  return c;
}

// The font whose widths text written anew is measured by, and its base font.
std::string_view measuring_font(const LineContext& c) {
  return c.measured_fallback ? kMeasuredFallback : std::string_view(c.write_font);
}
std::string_view measuring_base(const LineContext& c) {
  return c.measured_fallback ? std::string_view("Helvetica") : std::string_view(c.write_base_font);
}

double written_width(const LineContext& c, std::string_view text) {
  return c.scale * measure_text_width_cached(measuring_base(c), text, c.fonts, measuring_font(c), c.edit->font_size);
}

// The new text without its line feeds: what any fallback face must show.
std::string shown_characters(std::string_view text) {
  std::string out(text);
  std::erase(out, '\n');
  return out;
}

// When the line's font cannot show the new text, the face that will stand
// in for it, embedded into a copy of the document only to read its widths.
void measure_fallback(const Document& doc, LineContext& c) {
  const std::string text = shown_characters(c.edit->new_text);
  if (text.empty() || c.write_font != c.edit->font_name || font_can_render_text(c.write_font, text, c.fonts)) return;
  Document probe = doc;
  FontTable fonts = c.fonts;
  cover_text(probe, c.page_index, c.write_font, text, fonts, std::nullopt);
  if (font_can_render_text(c.write_font, text, fonts)) return;  // the subset was extended: its own widths
  const auto cid = fonts.find(kCidFallbackFont);
  if (cid == fonts.end() || !cid->second->encoding_name) return;
  const PdfObject* page = probe.get_object(probe.page_id(c.page_index));
  const PdfObject* resources = page ? page->get("Resources") : nullptr;
  const PdfObject* page_fonts = resources ? probe.resolve(*resources).get("Font") : nullptr;
  const PdfObject* font = page_fonts ? probe.resolve(*page_fonts).get(*cid->second->encoding_name) : nullptr;
  if (!font) return;
  c.fonts[std::string(kMeasuredFallback)] =
      std::make_shared<const graphics::PdfFontWidths>(graphics::build_interpreter_record(probe, probe.resolve(*font)));
  c.measured_fallback = true;
}

// The size of text written anew, in page space.
double page_size(const LineContext& c) { return c.scale * c.edit->font_size; }

// Where text written anew starts on the page.
Point fragment_origin(const LineContext& c) {
  if (c.page_origin) return *c.page_origin;
  const LineEdit& e = *c.edit;
  return appended_text_origin(*c.page, e.old_text, e.font_size, e.raw_x, e.raw_y);
}

// Squeezed to the room, or to the old line's width where that is wider:
// never cut, so that no typed character is lost.
Piece line_lock_piece(const LineContext& c, std::string_view text, double width) {
  const double scale = std::max(c.room, c.own_width) / width * 100;
  return {std::string(text), std::isfinite(scale) && scale > 0 ? scale : 100};
}

// Whether a rewrite in place left a span of the old line as it was, where
// it was, though the new text does not show it: the line stood in pieces
// that the rewrite did not reach.
bool untouched_pieces_left(PageReading& page, const LineContext& c) {
  const std::vector<TextSpan>& now = page.unmerged_spans();
  return std::any_of(c.pieces.begin(), c.pieces.end(), [&](const TextSpan& old) {
    const std::string_view piece = trim_ws(old.text);
    if (piece.empty() || c.edit->new_text.find(piece) != std::string_view::npos) return false;
    const double tolerance = position_tolerance(old.raw_font_size);
    return std::any_of(now.begin(), now.end(), [&](const TextSpan& s) {
      return s.text == old.text && s.font_name == old.font_name && std::abs(s.raw_x - old.raw_x) <= tolerance &&
             std::abs(s.raw_y - old.raw_y) <= tolerance;
    });
  });
}

// The old text removed at its own position in its own font, so that only
// that occurrence goes. A line drawn in pieces among other text (lyrics
// between notes) may keep some: each of those goes at its own place.
void remove_old_line(Document& doc, const LineContext& c, std::string_view failure) {
  const LineEdit& e = *c.edit;
  if (!force_blank_text_at_span(doc, *c.page, e.old_text, e.font_name, e.color, e.font_size, e.raw_x, e.raw_y))
    throw PdfError::other(std::string(failure));
  if (c.pieces.size() < 2) return;  // one operator drew it, and it went
  for (const TextSpan& s : spans_left(*c.page, c.spans))
    force_blank_text_at_span(doc, *c.page, s.text, s.font_name, e.color, s.raw_font_size, s.raw_x, s.raw_y);
}

// The pieces one leading apart from the origin, each encoded for the write
// font (else the fallback it needs), appended after the page's content.
void append_fragment(Document& doc, LineContext& c, const std::vector<Piece>& pieces, Point origin) {
  const LineEdit& e = *c.edit;
  const ObjectId page = doc.page_id(c.page_index);
  std::string all;
  for (const Piece& p : pieces) all += p.text;
  cover_text(doc, c.page_index, c.write_font, all, c.fonts, std::nullopt);
  std::string out = "q\n" + rgb_operands(e.color) + " rg\n";
  bool helvetica = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const StringOperand shown = try_encode_with_font(pieces[i].text, c.write_font, c.fonts);
    helvetica = helvetica || shown.resource_name == kHelveticaFallbackFont;
    out += "BT\n0 Tr\n/" + shown.resource_name + " " + content::format_number(page_size(c)) + " Tf\n";
    if (pieces[i].scale) out += format_pdf_number(*pieces[i].scale) + " Tz\n";
    out += "1 0 0 1 " + content::format_number(origin.x) + " " +
           content::format_number(origin.y - static_cast<double>(i) * kLineLeading * page_size(c)) + " Tm\n" +
           shown.operand + " Tj\nET\n";
  }
  out += "Q\n";
  if (helvetica) ensure_helvetica_on_page_as(doc, page, kHelveticaFallbackFont);
  content::append_to_page_contents(doc, page, as_bytes(out));
}

// Pieces written below the old line, after the old text went: the content
// below moves first (the fragment is not moved with it) unless the line
// lies over a scan's invisible words.
std::size_t write_lines(Document& doc, LineContext& c, const std::vector<Piece>& pieces, std::string_view failure) {
  const LineEdit& e = *c.edit;
  const Point origin = fragment_origin(c);
  const bool over_scan = !invisible_word_boxes(*c.page, e.old_text, e.font_size, e.raw_x, e.raw_y).empty();
  remove_old_line(doc, c, failure);
  const double added = kLineLeading * page_size(c) * static_cast<double>(pieces.size() - 1);
  if (!over_scan && added > 0.01) shift_content_below(doc, c.page_index, e.display_y, added);
  append_fragment(doc, c, pieces, origin);
  return 1;
}

std::size_t multi_line(Document& doc, LineContext& c, const std::vector<std::string>& lines) {
  if (c.in_form) throw PdfError::other("multiline fallback inside a Form XObject is not supported safely");
  std::vector<Piece> pieces;
  for (const std::string& line : lines) {
    const double w = written_width(c, line);
    if (line.empty() || w <= c.room) {
      pieces.push_back({line, std::nullopt});
    } else if (c.edit->mode == "reflow") {
      for (std::string& wrapped :
           wrap_text_to_width_cached(c.fonts, measuring_font(c), measuring_base(c), page_size(c), c.room, line))
        pieces.push_back({std::move(wrapped), std::nullopt});
    } else {
      Piece p = line_lock_piece(c, line, w);
      if (std::abs(*p.scale - 100) <= 0.1) p.scale.reset();
      pieces.push_back(std::move(p));
    }
  }
  return write_lines(doc, c, pieces, "original text could not be removed; multiline replacement was not applied");
}

std::size_t reflow(Document& doc, LineContext& c) {
  std::vector<Piece> pieces;
  for (std::string& line : wrap_text_to_width_cached(c.fonts, measuring_font(c), measuring_base(c), page_size(c),
                                                     c.room, c.edit->new_text))
    pieces.push_back({std::move(line), std::nullopt});
  return write_lines(doc, c, pieces, "original text could not be removed; reflow replacement was not applied");
}

std::size_t line_lock(Document& doc, LineContext& c, double width) {
  const LineEdit& e = *c.edit;
  const Piece piece = line_lock_piece(c, e.new_text, width);
  const Point origin = fragment_origin(c);
  remove_old_line(doc, c, "original text could not be removed; line-lock replacement was not applied");
  append_fragment(doc, c, {piece}, origin);
  return 1;
}

// The old line removed and the new text drawn at its origin in the line's
// own font, else in a face of its kind that the page gets for it.
std::size_t redraw_line(Document& doc, const LineContext& c) {
  const LineEdit& e = *c.edit;
  const Point origin = fragment_origin(c);
  remove_old_line(doc, c, "original text could not be removed; replacement was not applied");
  LineContext own = c;
  own.write_font = std::string(e.font_name);
  own.fonts = page_font_cache(doc, c.page_index);
  append_fragment(doc, own, {Piece{std::string(e.new_text), std::nullopt}}, origin);
  return 1;
}

// One span's text and what the line edit makes of it.
struct SpanChange {
  TextSpan span;
  std::string new_text;
  bool several_streams = false;  // else several fonts of one stream
};

// A line drawn by several streams (the page's text and a form's beside
// it) is rewritten in none as a whole, and a line of several fonts (a bold
// lead-in, an italic word) would lose all but one: when the edit changes
// the text of one span only, that change made to that span. None for a
// line of one stream and one font.
std::optional<SpanChange> one_span_change(const std::vector<TextSpan>& spans, const LineEdit& e) {
  if (spans.empty()) return std::nullopt;
  if (std::all_of(spans.begin(), spans.end(), [&](const TextSpan& s) {
        return s.source_stream == spans.front().source_stream && s.font_name == spans.front().font_name &&
               s.raw_font_size == spans.front().raw_font_size;
      }))
    return std::nullopt;
  std::size_t head = 0, tail = 0;
  const std::string_view o = e.old_text, n = e.new_text;
  while (head < o.size() && head < n.size() && o[head] == n[head]) ++head;
  while (tail < o.size() - head && tail < n.size() - head && o[o.size() - 1 - tail] == n[n.size() - 1 - tail]) ++tail;
  std::size_t cursor = 0;
  for (const TextSpan& s : spans) {
    const std::size_t at = o.find(s.text, cursor);
    if (at == std::string_view::npos) return std::nullopt;
    cursor = at + s.text.size();
    if (head < at || o.size() - tail > cursor) continue;
    std::string changed = s.text;
    changed.replace(head - at, o.size() - tail - head, n.substr(head, n.size() - tail - head));
    const bool several_streams = std::any_of(spans.begin(), spans.end(), [&](const TextSpan& other) {
      return other.source_stream != spans.front().source_stream;
    });
    return SpanChange{s, std::move(changed), several_streams};
  }
  return std::nullopt;
}

std::size_t one_line(Document& doc, LineContext& c) {
  const LineEdit& e = *c.edit;
  if (const std::optional<SpanChange> change = one_span_change(c.spans, e)) {
    const TextSpan& s = change->span;
    if (const std::size_t done = replace_text_smart(doc, *c.page, s.text, change->new_text, s.raw_font_size, s.raw_x,
                                                    s.raw_y, s.font_name, e.color))
      return done;
    if (change->several_streams)
      throw PdfError::other(
          "a line drawn by several streams is rewritten only where one of them shows the change");
  }
  const double width = c.measured_fallback ? written_width(c, e.new_text)
                                           : c.scale * measure_text_width_cached(c.base_font, e.new_text, c.fonts,
                                                                                 e.font_name, e.font_size);
  // Text no wider than the line's own fits where the line stands, even when
  // that line already reaches into the right margin.
  if (width <= c.room || width <= c.own_width) {
    Document before = doc;
    if (const std::size_t done = replace_text_smart(doc, *c.page, e.old_text, e.new_text, e.font_size, e.raw_x,
                                                    e.raw_y, e.font_name, e.color)) {
      c.boxes.clear();  // the rewrite erased the scanned words under it
      if (c.pieces.size() < 2 || !untouched_pieces_left(*c.page, c)) return done;
      // Pieces of the line stood apart from what the rewrite changed: the
      // line is removed piece by piece and drawn anew instead.
      doc = std::move(before);
      PageReading fresh(doc, c.page_index);
      c.page = &fresh;
      return redraw_line(doc, c);
    }
    if (c.in_form) throw PdfError::other("overlay fallback inside a Form XObject is not supported safely");
    remove_old_line(doc, c, "original text could not be removed; replacement was not applied");
    const Point start = c.page_origin.value_or(Point{e.raw_x, e.raw_y});
    return replace_text_overlay(doc, c.page_index, c.fonts, e.new_text, c.write_font, e.color,
                                {e.display_x, e.display_y, e.display_height, page_size(c), start.x, start.y});
  }
  if (c.in_form)
    throw PdfError::other("line-lock and reflow fallbacks inside a Form XObject are not supported safely");
  return e.mode == "reflow" ? reflow(doc, c) : line_lock(doc, c, width);
}

std::size_t edit_line(Document& doc, std::size_t page_index, const LineEdit& edit) {
  PageReading page(doc, page_index);
  LineContext c = derive(doc, page, edit);
  measure_fallback(doc, c);
  const std::vector<std::string> lines = split_at_line_feeds(edit.new_text);
  const std::size_t count = lines.size() > 1 ? multi_line(doc, c, lines) : one_line(doc, c);
  if (count > 0) erase_scanned_words(doc, page_index, c.boxes);
  return count;
}

}  // namespace

std::string rgb_operands(const Rgb& color) {
  return content::format_number(color[0]) + " " + content::format_number(color[1]) + " " +
         content::format_number(color[2]);
}

std::size_t replace_line_text(Document& doc, std::size_t page_index, const LineEdit& edit) {
  // Stream bytes are shared between copies, so the backup is cheap.
  Document backup = doc;
  try {
    return edit_line(doc, page_index, edit);
  } catch (...) {
    doc = std::move(backup);
    throw;
  }
}

Point appended_text_origin(PageReading& page, std::string_view old_text, double font_size, double raw_x,
                           double raw_y) {
  const std::vector<TextSpan>* read = nullptr;
  try {
    read = &page.unmerged_spans();
  } catch (const std::exception&) {
    return {raw_x, raw_y};
  }
  const std::vector<TextSpan>& spans = *read;
  const std::string_view t = trim_ws(old_text);
  const double position_tolerance = 0.5 * std::max(font_size, 1.0);
  const double size_tolerance = 0.01 * std::max(font_size, 0.1);
  const auto span = std::find_if(spans.begin(), spans.end(), [&](const TextSpan& s) {
    const std::string_view own = trim_ws(s.text);
    return std::abs(s.raw_y - raw_y) < position_tolerance && std::abs(s.raw_x - raw_x) < position_tolerance &&
           std::abs(s.raw_font_size - font_size) <= size_tolerance &&
           std::abs(s.font_size - s.raw_font_size) <= 0.01 * std::max(s.raw_font_size, 0.1) &&
           (t.empty() || t.starts_with(own) || own.starts_with(t));
  });
  if (span == spans.end()) return {raw_x, raw_y};
  const fonts::FontMetrics* found = fonts::FontMetrics::for_standard_font(span->base_font);
  const fonts::FontMetrics& metrics = found ? *found : fonts::HELVETICA;
  const double dx = span->x - span->raw_x;
  const double dy = span->y + span->font_size * (-metrics.descender / 1000.0) - span->raw_y;
  if (std::abs(dx) > 0.25 || std::abs(dy) > 0.25) return {raw_x + dx, raw_y + dy};
  return {raw_x, raw_y};
}

void shift_content_below(Document& doc, std::size_t page_index, double y, double dy) {
  if (std::abs(dy) < 0.01) return;
  for (const EditableStream& stream : collect_editable_streams(doc, page_index)) {
    const std::string data = edit_stream_data(doc, stream.id);
    const Matrix& m = stream.matrix;
    const double det = m.a * m.d - m.b * m.c;
    const double local_y = std::abs(det) < 1e-12 ? y : (m.a * (y - m.f) + m.b * m.e) / det;
    const std::string shifted = shift_content_y_below(data, local_y, dy);
    if (shifted != data) content::patch_stream_data(doc, stream.id, Bytes(shifted.begin(), shifted.end()));
  }
}

}  // namespace quira::text_edit

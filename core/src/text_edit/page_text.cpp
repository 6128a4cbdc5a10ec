#include "text_edit/page_text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

#include "content/interpreter.h"
#include "fonts/shown_text.h"
#include "fonts/standard14.h"
#include "pdf/text_string.h"
#include "text_edit/codecs.h"
#include "text_edit/editable_streams.h"
#include "text_edit/grouping.h"
#include "text_edit/measure.h"
#include "text_edit/page_reading.h"

namespace quira::text_edit {

namespace {

using Box = std::array<double, 4>;  // x0, y0, x1, y1

// The clip in force as one page-space rectangle per saved state; none
// while nothing clips.
class ClipStack {
 public:
  void save() { entries_.push_back(entries_.empty() ? std::nullopt : entries_.back()); }
  void restore() {
    if (entries_.size() >= 2) entries_.pop_back();
  }
  void clip(const Box& box) {
    std::optional<Box>& top = entries_.back();
    if (!top) {
      top = box;
      return;
    }
    Box& t = *top;
    t = {std::max(t[0], box[0]), std::max(t[1], box[1]), std::min(t[2], box[2]), std::min(t[3], box[3])};
    t[2] = std::max(t[2], t[0]);
    t[3] = std::max(t[3], t[1]);
  }
  // Whether a span box lies wholly outside the clip.
  bool excludes(const TextSpan& s) const {
    if (!entries_.back()) return false;
    const Box& c = *entries_.back();
    return s.x + s.width < c[0] || s.y + s.height < c[1] || c[2] < s.x || c[3] < s.y;
  }

 private:
  std::vector<std::optional<Box>> entries_{std::nullopt};
};

const fonts::FontMetrics& metrics_of(std::string_view base_font) {
  const fonts::FontMetrics* m = fonts::FontMetrics::for_standard_font(base_font);
  return m ? *m : fonts::HELVETICA;
}

// The advance of some UTF-8 bytes in text space as the standard metrics
// estimate it, for text the interpreter gave no advances.
double estimated_advance(std::string_view bytes, const fonts::FontMetrics& metrics, double font_size) {
  double w = 0;
  for (unsigned char b : bytes)
    w += (b >= 32 && b <= 126 ? metrics.code_width(b) : metrics.missing_width) / 1000.0 * font_size;
  return w;
}

// The advance in text space: the interpreter's, else estimated from the
// standard metrics over the UTF-8 bytes.
double advance_of(const DrawCommand::Text& text, const fonts::FontMetrics& metrics) {
  if (text.advances.empty()) return estimated_advance(text.text, metrics, text.font_size);
  double w = 0;
  for (double a : text.advances) w += a;
  return w;
}

// The page bounds of the text-space rectangle from pen positions s to e
// between the descender d and the ascender a (corners that are not numbers
// skipped; none usable gives the empty box).
GlyphBox page_box(const Matrix& n, double s, double e, double d, double a) {
  GlyphBox box = GlyphBox::empty();
  for (const Point& corner : {Point{s, d}, Point{e, d}, Point{e, a}, Point{s, a}}) {
    const Point p = n.transform(corner);
    box.unite({p.x, p.y, p.x, p.y});
  }
  return box;
}

// The box of every byte of the shown text: each character spans its own
// advance (the interpreter's, one per character; else the estimate) from
// the descender to the ascender, as the span's box does.
std::vector<GlyphBox> glyph_boxes_of(const DrawCommand::Text& text, const Matrix& n,
                                     const fonts::FontMetrics& metrics) {
  const double a = text.font_size * metrics.ascender / 1000.0,
               d = text.font_size * metrics.descender / 1000.0;
  std::vector<GlyphBox> boxes;
  boxes.reserve(text.text.size());
  double pen = 0;
  std::size_t k = 0;
  for (std::size_t at = 0; at < text.text.size(); ++k) {
    const std::size_t length =
        std::min(std::max<std::size_t>(read_utf8_char(text.text, at).length, 1), text.text.size() - at);
    double advance = 0;
    if (text.advances.empty())
      advance = estimated_advance(std::string_view(text.text).substr(at, length), metrics, text.font_size);
    else if (k < text.advances.size())
      advance = text.advances[k];
    boxes.insert(boxes.end(), length, page_box(n, pen, pen + advance, d, a));
    pen += advance;
    at += length;
  }
  return boxes;
}

// The box of the span: exact for upright text, else the bounds of its
// rotated or mirrored rectangle (corners that are not numbers skipped).
void place(TextSpan& span, const Matrix& n, double w, const fonts::FontMetrics& metrics, double fs) {
  const double ascender = metrics.ascender / 1000.0, descender = metrics.descender / 1000.0;
  if (n.a >= 0 && n.d >= 0 && std::abs(n.b) <= 1e-6 && std::abs(n.c) <= 1e-6) {
    span.x = n.e;
    span.y = n.f + descender * span.font_size;
    span.width = w * std::sqrt(n.a * n.a + n.c * n.c);
    span.height = (ascender - descender) * span.font_size;
    return;
  }
  const double a = fs * ascender, d = fs * descender;
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point& corner : {Point{0, d}, Point{w, d}, Point{w, a}, Point{0, a}}) {
    const Point p = n.transform(corner);
    if (!std::isnan(p.x)) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    if (!std::isnan(p.y)) y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  span.x = std::isfinite(x0) ? x0 : 0;
  span.y = std::isfinite(y0) ? y0 : 0;
  span.width = std::isfinite(x0) ? x1 - x0 : 0;
  span.height = std::isfinite(y0) ? y1 - y0 : 0;
}

// The offsets before each glyph that character spacing sets a word apart
// from the one before it: the gap it adds exceeds kLetterSpacedGap of the
// size.
std::vector<std::size_t> letter_spaced_breaks(const DrawCommand::Text& text) {
  std::vector<std::size_t> breaks;
  const double gap = text.char_spacing * text.horizontal_scaling / 100;
  if (!(gap > kLetterSpacedGap * std::abs(text.font_size))) return breaks;
  bool after_glyph = false;
  std::size_t k = 0;
  for (std::size_t at = 0; at < text.text.size(); ++k) {
    const Utf8Char c = read_utf8_char(text.text, at);
    const bool space = c.value && is_edit_space(*c.value);
    const bool starts_code = k >= text.codes.size() || text.codes[k] != graphics::kNoCode;
    if (after_glyph && !space && starts_code) breaks.push_back(at);
    after_glyph = !space;
    at += std::max<std::size_t>(c.length, 1);
  }
  return breaks;
}

// The offsets of the spaces whose advance is under 0.1 of the size: word
// spacing has taken the space back, so it parts no words.
std::vector<std::size_t> narrow_spaces_of(const DrawCommand::Text& text) {
  std::vector<std::size_t> narrow;
  if (text.advances.empty()) return narrow;
  std::size_t k = 0;
  for (std::size_t at = 0; at < text.text.size() && k < text.advances.size(); ++k) {
    const Utf8Char c = read_utf8_char(text.text, at);
    if (c.value == U' ' && std::abs(text.advances[k]) < 0.1 * std::abs(text.font_size)) narrow.push_back(at);
    at += std::max<std::size_t>(c.length, 1);
  }
  return narrow;
}

// The matrix that places text boxes: a slant (a shear along the baseline,
// as fake italics lean their glyphs) is dropped, so that each box stands on
// its own stretch of baseline and the gaps between words stay as drawn.
Matrix box_matrix(Matrix n) {
  if (n.a > 0 && n.d > 0 && std::abs(n.b) <= 1e-6) n.c = 0;
  return n;
}

// The quarter turn nearest to the baseline's direction on the page.
std::uint8_t quarter_turns_of(const Matrix& n) {
  if (!(std::abs(n.a) < std::abs(n.b))) return n.a < 0 ? 2 : 0;
  return n.b > 0 ? 1 : 3;
}

std::optional<TextSpan> span_of(const DrawCommand::Text& text, const EditableStream& stream) {
  if (trim_ws(text.text).empty()) return std::nullopt;
  const std::string base_font = text.base_font.empty() ? "Helvetica" : text.base_font;
  const fonts::FontMetrics& metrics = metrics_of(base_font);
  const double fs = text.font_size;
  const Matrix n = Matrix::concat(Matrix::concat(text.text_matrix, text.ctm), stream.matrix);
  TextSpan span;
  span.text = text.text;
  span.font_name = text.font;
  span.base_font = base_font;
  span.font_size = fs * std::sqrt(n.b * n.b + n.d * n.d);
  const Matrix boxes = box_matrix(n);
  place(span, boxes, advance_of(text, metrics), metrics, fs);
  span.raw_x = text.text_matrix.e;
  span.raw_y = text.text_matrix.f;
  span.raw_font_size = fs;
  span.color = {text.color.r, text.color.g, text.color.b};
  span.source_stream = stream.id;
  span.invisible = text.render_mode == 3 || text.render_mode == 7;
  span.word_breaks = letter_spaced_breaks(text);
  span.narrow_spaces = narrow_spaces_of(text);
  span.quarter_turns = quarter_turns_of(n);
  span.glyph_boxes = glyph_boxes_of(text, boxes, metrics);
  return span;
}

// The spans of one stream's drawing, the clip applied.
void collect_spans(const DisplayList& commands, const EditableStream& stream, ClipStack& clips,
                   std::vector<TextSpan>& out) {
  for (const DrawCommand& command : commands) {
    switch (command.kind()) {
      case DrawCommand::Kind::Save:
        clips.save();
        break;
      case DrawCommand::Kind::Restore:
        clips.restore();
        break;
      case DrawCommand::Kind::Clip: {
        const DrawCommand::Clip& clip = *command.clip_if();
        clips.clip(path_page_bbox(clip.path, Matrix::concat(clip.ctm, stream.matrix)));
        break;
      }
      case DrawCommand::Kind::Text:
        if (auto span = span_of(*command.text_if(), stream); span && !clips.excludes(*span)) {
          span->index = out.size();
          out.push_back(std::move(*span));
        }
        break;
      default:
        break;
    }
  }
}

// Limits of the page box widened by 1; none when the geometry fails.
std::optional<Box> page_limits(const Document& doc, std::size_t page_index) {
  try {
    const page::PageInfo info = doc.page_info(page_index);
    const page::Box b = info.crop_box.value_or(info.media_box);
    return Box{std::min(b[0], b[2]) - 1, std::min(b[1], b[3]) - 1, std::max(b[0], b[2]) + 1,
               std::max(b[1], b[3]) + 1};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool touches(const TextSpan& s, const Box& limits) {
  // Written so that a NaN fails every comparison and drops the span.
  return s.x + s.width >= limits[0] && s.x <= limits[2] && s.y + s.height >= limits[1] && s.y <= limits[3];
}

std::size_t non_space_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (!c.value || !is_edit_space(*c.value)) ++n;
    i += c.length;
  }
  return n;
}

Bytes stream_bytes(const Document& doc, ObjectId id) {
  const Stream& s = stream_object(doc, id).as_stream();
  return doc.decompress_stream_if_needed(s.dict, s.data.bytes());
}

// The page's drawings of text, found again by what a form's own reading
// lists. A form's own reading knows nothing of the page's matrix at its
// Do, so where the text stands comes from the drawing; the form's reading
// and the drawing agree on the text, its font and its origin in the form.
class DrawnSpans {
 public:
  explicit DrawnSpans(std::vector<TextSpan>& spans) : spans_(spans) {
    for (std::size_t i = 0; i < spans.size(); ++i) by_key_[key_of(spans[i])].push_back(i);
  }

  // Every drawing of the form's span named after the form (a form drawn
  // inside another is read in both, the inner one last); false when none
  // shows it.
  bool give_to(const TextSpan& own, ObjectId form) {
    const auto found = by_key_.find(key_of(own));
    if (found == by_key_.end()) return false;
    for (std::size_t i : found->second) {
      spans_[i].source_stream = form;
      spans_[i].in_form = true;
    }
    return true;
  }

 private:
  using Key = std::tuple<std::string, std::string, long long, long long, long long>;
  // Origins and sizes to a hundredth: both readings run the same operators.
  static long long hundredths(double v) { return std::abs(v) < 1e15 ? std::llround(v * 100) : 0; }
  static Key key_of(const TextSpan& s) {
    return {s.text, s.font_name, hundredths(s.raw_font_size), hundredths(s.raw_x), hundredths(s.raw_y)};
  }

  std::vector<TextSpan>& spans_;
  std::map<Key, std::vector<std::size_t>> by_key_;
};

// The interpretation (and the forms it draws) looks fonts up in the
// shared records first.
void share_font_records(ContentStreamInterpreter& interp,
                        const std::shared_ptr<graphics::InterpretationFontCache>& fonts) {
  if (!fonts) return;
  interp.budget()->fonts = fonts;
  interp.font_cache().share_records(fonts);
}

}  // namespace

std::vector<TextSpan> get_text_spans_unmerged(const Document& doc, std::size_t page_index,
                                              const SpanReading& reading) {
  const std::vector<EditableStream> streams = collect_editable_streams(doc, page_index);
  std::optional<PdfObject> page_resources;
  for (const EditableStream& s : streams)
    if (s.is_page_content) {
      page_resources = s.resources;
      break;
    }
  // The page's streams are one content stream: one interpreter and state.
  ContentStreamInterpreter page_interp(doc, page_resources);
  page_interp.read_text_only();
  share_font_records(page_interp, reading.fonts);
  InterpState page_state;
  ClipStack page_clips;
  std::vector<TextSpan> spans;
  for (const EditableStream& stream : streams) {
    if (!stream.is_page_content) continue;
    const Bytes data = stream_bytes(doc, stream.id);
    if (data.empty()) continue;
    DisplayList commands;
    page_interp.interpret_segment(data, page_state, commands);
    collect_spans(commands, stream, page_clips, spans);
  }
  if (reading.forms == FormText::AsDrawn) return spans;
  DrawnSpans drawn(spans);
  for (const EditableStream& stream : streams) {
    if (stream.is_page_content) continue;
    const Bytes data = stream_bytes(doc, stream.id);
    if (data.empty()) continue;
    ContentStreamInterpreter form_interp(doc, stream.resources);
    form_interp.read_text_only();
    share_font_records(form_interp, reading.fonts);
    const DisplayList commands = form_interp.interpret(data);
    ClipStack form_clips;
    std::vector<TextSpan> own;
    collect_spans(commands, stream, form_clips, own);
    for (TextSpan& s : own)
      if (!drawn.give_to(s, stream.id)) {
        s.index = spans.size();
        s.in_form = true;
        spans.push_back(std::move(s));
      }
  }
  return spans;
}

std::vector<TextSpan> get_text_spans(const Document& doc, std::size_t page_index,
                                     const SpanReading& reading) {
  std::vector<TextSpan> spans = get_text_spans_unmerged(doc, page_index, reading);
  if (const auto limits = page_limits(doc, page_index))
    std::erase_if(spans, [&](const TextSpan& s) { return !touches(s, *limits); });
  return merge_adjacent_spans(std::move(spans));
}

std::vector<TextLine> get_text_lines(const Document& doc, std::size_t page_index) {
  return group_spans_into_lines(get_text_spans(doc, page_index));
}

std::vector<TextBlock> get_text_blocks(const Document& doc, std::size_t page_index) {
  return group_lines_into_blocks(get_text_lines(doc, page_index));
}

std::vector<PageRect> invisible_word_boxes(PageReading& page, std::string_view text, double font_size,
                                           double raw_x, double raw_y) {
  const std::size_t wanted = non_space_count(text);
  if (wanted == 0) return {};
  const double tolerance = std::max(font_size, 1.0) * 0.5;
  std::vector<TextSpan> spans;
  try {
    for (const TextSpan& s : page.unmerged_spans())
      if (s.invisible && std::abs(s.raw_y - raw_y) < tolerance && !std::isnan(s.raw_x)) spans.push_back(s);
  } catch (const std::exception&) {
    return {};
  }
  std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) { return a.raw_x < b.raw_x; });
  auto it = std::find_if(spans.begin(), spans.end(), [&](const TextSpan& s) { return s.raw_x >= raw_x - tolerance; });
  std::vector<PageRect> boxes;
  for (std::size_t taken = 0; it != spans.end() && taken < wanted; ++it) {
    const double o = std::max(it->height, 1.0);
    boxes.push_back({it->x - 0.1 * o, it->y - 0.08 * o, it->x + it->width + 0.1 * o, it->y + it->height + 0.22 * o});
    taken += non_space_count(it->text);
  }
  return boxes;
}

std::vector<PageRect> invisible_word_boxes(const Document& doc, std::size_t page_index, std::string_view text,
                                           double font_size, double raw_x, double raw_y) {
  PageReading page(doc, page_index);
  return invisible_word_boxes(page, text, font_size, raw_x, raw_y);
}

}  // namespace quira::text_edit

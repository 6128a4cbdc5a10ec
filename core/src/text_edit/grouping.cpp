#include "text_edit/grouping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "pdf/text_string.h"
#include "text_edit/page_text_accents.h"

namespace quira::text_edit {

namespace {

// A key whose integer order is the IEEE total order of doubles, so that
// sorting never meets an incomparable pair (NaN included).
std::int64_t total_order_key(double v) {
  const auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

void sort_spans(std::vector<TextSpan>& spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) {
    const std::int64_t ya = total_order_key(a.y), yb = total_order_key(b.y);
    if (ya != yb) return ya > yb;
    return total_order_key(a.x) < total_order_key(b.x);
  });
}

// Writes a span's letter-spacing breaks into its text as spaces and drops
// its narrow spaces (both lists ascending); the glyph boxes follow, a
// written space with the empty box.
void apply_word_breaks(TextSpan& span) {
  if (span.word_breaks.empty() && span.narrow_spaces.empty()) return;
  const bool boxed = span.has_glyph_boxes();
  std::string text;
  std::vector<GlyphBox> boxes;
  text.reserve(span.text.size() + span.word_breaks.size());
  auto next_break = span.word_breaks.begin();
  auto next_narrow = span.narrow_spaces.begin();
  for (std::size_t at = 0; at < span.text.size(); ++at) {
    while (next_break != span.word_breaks.end() && *next_break < at) ++next_break;
    while (next_narrow != span.narrow_spaces.end() && *next_narrow < at) ++next_narrow;
    if (at > 0 && next_break != span.word_breaks.end() && *next_break == at) {
      text += ' ';
      if (boxed) boxes.push_back(GlyphBox::empty());
    }
    if (next_narrow == span.narrow_spaces.end() || *next_narrow != at || span.text[at] != ' ') {
      text += span.text[at];
      if (boxed) boxes.push_back(span.glyph_boxes[at]);
    }
  }
  span.text = std::move(text);
  span.glyph_boxes = std::move(boxes);
  span.word_breaks.clear();
  span.narrow_spaces.clear();
}

bool ends_with_space(const std::string& s) { return !s.empty() && s.back() == ' '; }
bool starts_with_space(const std::string& s) { return !s.empty() && s.front() == ' '; }

// Where the character that ends at `end` (not 0) begins.
std::size_t char_start_before(const std::string& text, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

// Where the last character of non-empty text begins.
std::size_t last_char_start(const std::string& text) { return char_start_before(text, text.size()); }

// Text being joined, with the boxes of its bytes when they are followed.
struct Joined {
  std::string& text;
  std::vector<GlyphBox>* boxes = nullptr;
};
struct Joining {
  const std::string& text;
  const std::vector<GlyphBox>* boxes = nullptr;
};

// Joins pieces that overlap where one ends in a spacing accent and the
// other begins with a letter that takes it (an accent drawn as a glyph of
// its own, before or after its letter): the accented letter replaces both,
// over the boxes of both.
bool join_accent(Joined into, Joining next) {
  std::string& text = into.text;
  if (text.empty() || next.text.empty()) return false;
  const std::size_t tail_at = last_char_start(text);
  const Utf8Char tail = read_utf8_char(text, tail_at), head = read_utf8_char(next.text, 0);
  if (!tail.value || !head.value) return false;
  const bool accent_first = is_spacing_accent(*tail.value);
  const auto letter = accent_first ? accented_letter(*head.value, *tail.value) : accented_letter(*tail.value, *head.value);
  if (!letter) return false;
  text.resize(tail_at);
  append_utf8(text, *letter);
  text.append(next.text, head.length);
  if (into.boxes) {
    std::vector<GlyphBox>& boxes = *into.boxes;
    GlyphBox both = boxes[tail_at];
    both.unite((*next.boxes)[0]);
    boxes.resize(tail_at);
    boxes.resize(text.size() - (next.text.size() - head.length), both);
    boxes.insert(boxes.end(), next.boxes->begin() + static_cast<std::ptrdiff_t>(head.length),
                 next.boxes->end());
  }
  return true;
}

// Whether a letter's box lies under the middle of an accent's.
bool lies_under(const GlyphBox& letter, const GlyphBox& accent) {
  const double middle = (accent.x0 + accent.x1) / 2;
  return !letter.is_empty() && !accent.is_empty() && letter.x0 <= middle && middle <= letter.x1;
}

// The character at `at` of boxed text, with the accent over it, becomes
// the accented letter over the boxes of both; false when none exists.
bool compose_at(std::string& text, std::vector<GlyphBox>& boxes, std::size_t at, char32_t accent,
                const GlyphBox& accent_box) {
  const Utf8Char letter = read_utf8_char(text, at);
  const auto composed = letter.value ? accented_letter(*letter.value, accent) : std::nullopt;
  if (!composed) return false;
  std::string written;
  append_utf8(written, *composed);
  GlyphBox both = boxes[at];
  both.unite(accent_box);
  text.replace(at, letter.length, written);
  const auto from = boxes.begin() + static_cast<std::ptrdiff_t>(at);
  boxes.erase(from, from + static_cast<std::ptrdiff_t>(letter.length));
  boxes.insert(boxes.begin() + static_cast<std::ptrdiff_t>(at), written.size(), both);
  return true;
}

// How far back from the end of joined text an accent or a narrow span is
// looked for a place, in bytes: they stand over or among the last few
// letters, and a bound keeps a line of many of them linear.
constexpr std::size_t kPlaceReach = 256;

// An accent drawn on its own goes onto the letter whose box lies under
// it (TeX kerns it back over its letter, before or after drawing that).
bool compose_under(std::string& text, std::vector<GlyphBox>& boxes, char32_t accent,
                   const GlyphBox& accent_box) {
  const std::size_t stop = text.size() > kPlaceReach ? text.size() - kPlaceReach : 0;
  for (std::size_t at = text.size(); at > stop; --at) {
    const std::size_t start = char_start_before(text, at);
    if (lies_under(boxes[start], accent_box)) return compose_at(text, boxes, start, accent, accent_box);
    at = start + 1;
  }
  return false;
}

// The lone accent that a span's text is, if it is one.
std::optional<char32_t> lone_accent(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const Utf8Char c = read_utf8_char(text, 0);
  if (c.length != text.size() || !c.value || !is_spacing_accent(*c.value)) return std::nullopt;
  return c.value;
}

// Accents within one boxed span put onto the letters drawn under them:
// the letter after the accent, else the one before it. One pass.
void compose_span_accents(TextSpan& span) {
  if (!span.has_glyph_boxes()) return;
  const std::string& in = span.text;
  const std::vector<GlyphBox>& in_boxes = span.glyph_boxes;
  std::string text;
  std::vector<GlyphBox> boxes;
  text.reserve(in.size());
  boxes.reserve(in.size());
  std::optional<std::size_t> last;  // where the last character written starts
  for (std::size_t at = 0; at < in.size();) {
    const Utf8Char c = read_utf8_char(in, at);
    const std::size_t next = at + c.length;
    const bool accent = c.value && is_spacing_accent(*c.value);
    if (accent && next < in.size() && lies_under(in_boxes[next], in_boxes[at])) {
      const Utf8Char letter = read_utf8_char(in, next);
      if (letter.value && accented_letter(*letter.value, *c.value)) {
        last = text.size();
        text.append(in, next, letter.length);
        boxes.insert(boxes.end(), letter.length, in_boxes[next]);
        compose_at(text, boxes, *last, *c.value, in_boxes[at]);
        at = next + letter.length;
        continue;
      }
    }
    if (accent && last && lies_under(boxes[*last], in_boxes[at]) &&
        compose_at(text, boxes, *last, *c.value, in_boxes[at])) {
      at = next;
      continue;
    }
    last = text.size();
    text.append(in, at, c.length);
    boxes.insert(boxes.end(), in_boxes.begin() + static_cast<std::ptrdiff_t>(at),
                 in_boxes.begin() + static_cast<std::ptrdiff_t>(next));
    at = next;
  }
  span.text = std::move(text);
  span.glyph_boxes = std::move(boxes);
}

// Appends `next` to `text`, with a space first when the gap between the
// pieces is wider than `word_gap` of the size and neither side has one;
// pieces overlapping by more than 0.1 of the size may join as an accented
// letter.
void join_text(Joined into, Joining next, double gap, double size, double word_gap) {
  if (gap < -0.1 * size && join_accent(into, next)) return;
  if (gap > word_gap * size && !ends_with_space(into.text) && !starts_with_space(next.text)) {
    into.text += ' ';
    if (into.boxes) into.boxes->push_back(GlyphBox::empty());
  }
  into.text += next.text;
  if (into.boxes) into.boxes->insert(into.boxes->end(), next.boxes->begin(), next.boxes->end());
}

// A span joined onto the one before it; the boxes stay only when both
// pieces have them.
void join_span(TextSpan& p, const TextSpan& s, double gap, double word_gap) {
  const bool boxed = p.has_glyph_boxes() && s.has_glyph_boxes();
  if (!boxed) p.glyph_boxes.clear();
  join_text({p.text, boxed ? &p.glyph_boxes : nullptr}, {s.text, boxed ? &s.glyph_boxes : nullptr}, gap,
            s.font_size, word_gap);
}

double right_edge(double x, double width) { return x + width; }

// The narrowest gap between the glyphs of a span, in its size: drawn
// glyphs of one string touch unless their boxes say otherwise.
double narrowest_inner_gap(const TextSpan& s) {
  constexpr double none = std::numeric_limits<double>::infinity();
  if (!s.has_glyph_boxes()) return read_utf8_char(s.text, 0).length < s.text.size() ? 0 : none;
  double narrowest = none;
  const GlyphBox* last = nullptr;
  for (const GlyphBox& b : s.glyph_boxes) {
    if (b.is_empty() || (last && b == *last)) continue;  // a written space, or the next byte of a character
    if (last) narrowest = std::min(narrowest, (b.x0 - last->x1) / s.font_size);
    last = &b;
  }
  return narrowest;
}

// The gap, in sizes, beyond which the pieces of a line read left to right
// stand a word apart (see kWordGap).
double word_gap_of(const std::vector<TextSpan>& line) {
  double narrowest = std::numeric_limits<double>::infinity();
  double reach = -std::numeric_limits<double>::infinity();
  for (const TextSpan& s : line) {
    narrowest = std::min({narrowest, narrowest_inner_gap(s), (s.x - reach) / s.font_size});
    reach = std::max(reach, right_edge(s.x, s.width));
  }
  return std::min(std::max(kWordGap, kWordGapGrowth * narrowest), kSureWordGap);
}

// The union box of items with x, y, width and height, as x, y, width, height.
template <class Items>
std::array<double, 4> union_box(const Items& items) {
  double x = items.front().x, y = items.front().y;
  for (const auto& item : items) x = std::min(x, item.x), y = std::min(y, item.y);
  double right = right_edge(items.front().x, items.front().width);
  double top = items.front().y + items.front().height;
  for (const auto& item : items) {
    right = std::max(right, right_edge(item.x, item.width));
    top = std::max(top, item.y + item.height);
  }
  return {x, y, right - x, top - y};
}

bool merges_with(const TextSpan& p, const TextSpan& s) {
  const double z = s.font_size;
  // A run is edited in one stream: the page's streams are one, a form's
  // its own.
  if ((p.in_form || s.in_form) && p.source_stream != s.source_stream) return false;
  if (p.font_name != s.font_name || !(std::fabs(p.y - s.y) < 0.5 * z) || !(std::fabs(p.font_size - z) < 0.5))
    return false;
  const double gap = s.x - right_edge(p.x, p.width);
  return -0.3 * z < gap && gap < 0.6 * z;
}

// Spans no wider than this many of their sizes are single letters or
// marks: a TeX logo's lowered E or raised A, a subscript; lines of such
// marks reach twice as wide.
constexpr double kNarrowSpan = 1.5;
constexpr double kNarrowLine = 3;

bool is_narrow(double width, double size) { return width <= kNarrowSpan * size; }

// A narrow span drawn back inside text already joined (the logo's E,
// kerned in between its neighbours) goes in among the characters where
// its middle stands, in place of the space written across its gap. False
// when the text has no boxes or nothing joined lies right of it.
bool insert_within(Joined into, const TextSpan& s) {
  if (!into.boxes || !s.has_glyph_boxes() || !is_narrow(s.width, s.font_size)) return false;
  std::vector<GlyphBox>& boxes = *into.boxes;
  const double middle = s.x + s.width / 2;
  std::size_t at = boxes.size();
  const std::size_t stop = boxes.size() > kPlaceReach ? boxes.size() - kPlaceReach : 0;
  for (std::size_t k = boxes.size(); k > stop; --k) {
    const GlyphBox& b = boxes[k - 1];
    if (b.is_empty()) continue;
    if (!((b.x0 + b.x1) / 2 > middle)) break;
    at = k - 1;
  }
  if (at == boxes.size()) return false;
  std::size_t from = at;
  if (from > 0 && into.text[from - 1] == ' ' && boxes[from - 1].is_empty()) --from;
  into.text.replace(from, at - from, s.text);
  boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(from),
              boxes.begin() + static_cast<std::ptrdiff_t>(at));
  boxes.insert(boxes.begin() + static_cast<std::ptrdiff_t>(from), s.glyph_boxes.begin(), s.glyph_boxes.end());
  return true;
}

// Whether a smaller mark raised before the text after it (a footnote's
// number or star) stands a word apart from that text, as readers take it.
bool raised_before(const TextSpan& mark, const TextSpan& next, double gap) {
  return gap >= 0 && mark.font_size < next.font_size && mark.y - next.y > 0.2 * next.font_size;
}

TextLine make_line(std::vector<TextSpan> spans, std::size_t index) {
  TextLine line;
  const TextSpan& first = spans.front();
  line.line_index = index;
  line.text = first.text;
  const bool boxed =
      std::all_of(spans.begin(), spans.end(), [](const TextSpan& s) { return s.has_glyph_boxes(); });
  std::vector<GlyphBox> boxes = boxed ? first.glyph_boxes : std::vector<GlyphBox>{};
  const Joined into{line.text, boxed ? &boxes : nullptr};
  const double word_gap = word_gap_of(spans);
  // Gaps are measured from the furthest right edge so far: a mark kerned
  // back inside the text before (the logo's E) opens no gap after it.
  double reach = right_edge(first.x, first.width);
  for (std::size_t k = 1; k < spans.size(); ++k) {
    const double gap = spans[k].x - reach;
    reach = std::max(reach, right_edge(spans[k].x, spans[k].width));
    if (const auto accent = lone_accent(spans[k].text);
        gap < 0 && boxed && accent && compose_under(line.text, boxes, *accent, spans[k].glyph_boxes.front()))
      continue;
    if (gap < -0.1 * spans[k].font_size &&
        join_accent(into, {spans[k].text, boxed ? &spans[k].glyph_boxes : nullptr}))
      continue;
    if (gap < 0 && insert_within(into, spans[k])) continue;
    const double size = spans[k].font_size;
    const double spaced_gap = raised_before(spans[k - 1], spans[k], gap) ? std::max(gap, 2 * word_gap * size) : gap;
    join_text(into, {spans[k].text, boxed ? &spans[k].glyph_boxes : nullptr}, spaced_gap, size, word_gap);
  }
  const auto box = union_box(spans);
  line.x = box[0], line.y = box[1], line.width = box[2], line.height = box[3];
  line.font_name = first.font_name;
  line.base_font = first.base_font;
  line.font_size = first.font_size;
  line.raw_x = first.raw_x;
  line.raw_y = first.raw_y;
  line.raw_font_size = first.raw_font_size;
  line.color = first.color;
  line.spans = std::move(spans);
  return line;
}

// Whether two lines draw with a font in common: a paragraph's line that
// begins with a word of another face (code, a name in italics) still
// shares the face of the text around it.
// Linear in the spans: a line may hold thousands.
bool share_a_font(const TextLine& a, const TextLine& b) {
  if (a.font_name == b.font_name) return true;
  std::unordered_set<std::string_view> fonts_of_a;
  for (const TextSpan& s : a.spans) fonts_of_a.insert(s.font_name);
  return std::any_of(b.spans.begin(), b.spans.end(),
                     [&](const TextSpan& t) { return fonts_of_a.count(t.font_name) > 0; });
}

// Whether a line ends in a word broken by a hyphen: a hyphen-minus after a
// letter (any byte of a multi-byte character counts as one).
bool ends_broken(const std::string& line) {
  if (line.size() < 2 || line.back() != '-') return false;
  const unsigned char before = static_cast<unsigned char>(line[line.size() - 2]);
  return std::isalpha(before) || before >= 0x80;
}

// Whether a line of a few characters (a listing's line number, a lone
// brace) and a line many times as wide stand in different columns rather
// than a paragraph; a word broken at the line above runs on regardless.
bool widths_part(const TextLine& above, const TextLine& line, double o) {
  const double narrow = std::min(above.width, line.width), wide = std::max(above.width, line.width);
  return narrow < 3 * o && narrow < 0.25 * wide && !ends_broken(above.text);
}

bool joins_block(const TextLine& above, const TextLine& line) {
  const double o = std::max(line.font_size, 1.0);
  const double drop = above.y - line.y;
  return above.invisible() == line.invisible() && !widths_part(above, line, o) && 0.4 * o < drop &&
         drop < 2.2 * o && std::fabs(line.x - above.x) < 2.5 * o &&
         std::fabs(line.font_size - above.font_size) < 0.1 * o &&
         std::max(line.x, above.x) < std::min(right_edge(line.x, line.width), right_edge(above.x, above.width)) &&
         share_a_font(above, line);
}

double block_leading(const std::vector<TextLine>& lines) {
  std::vector<double> gaps;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    const double gap = std::fabs(lines[k].y - lines[k + 1].y);
    if (gap > 0.1) gaps.push_back(gap);
  }
  if (gaps.empty()) return 1.2 * lines.front().font_size;
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

TextBlock make_block(const std::vector<TextLine>& lines, std::size_t index) {
  TextBlock block;
  const TextLine& first = lines.front();
  block.block_index = index;
  for (const TextLine& line : lines) {
    if (!block.line_texts.empty()) block.text += '\n';
    block.text += line.text;
    block.line_texts.push_back(line.text);
  }
  const auto box = union_box(lines);
  block.x = box[0], block.y = box[1], block.width = box[2], block.height = box[3];
  block.leading = block_leading(lines);
  block.font_name = first.font_name;
  block.base_font = first.base_font;
  block.font_size = first.font_size;
  block.raw_x = first.raw_x;
  block.raw_y = first.raw_y;
  block.raw_font_size = first.raw_font_size;
  block.color = first.color;
  return block;
}

}  // namespace

bool TextLine::invisible() const {
  return !spans.empty() && std::all_of(spans.begin(), spans.end(), [](const TextSpan& s) { return s.invisible; });
}

namespace {

bool by_x(const TextSpan& a, const TextSpan& b) { return total_order_key(a.x) < total_order_key(b.x); }

// Spans sorted top to bottom cut into baselines: a span stays on the
// baseline while it lies within half its size of both the baseline's first
// span and its last, so that rows of neighbouring columns, each a little
// lower, cannot chain two rows of one column together.
template <class Visit>
void for_each_baseline(std::vector<TextSpan>& spans, Visit visit) {
  std::vector<TextSpan> baseline;
  for (TextSpan& s : spans) {
    const double reach = 0.5 * s.font_size;
    if (!baseline.empty() &&
        !(reach > std::fabs(baseline.back().y - s.y) && reach > std::fabs(baseline.front().y - s.y))) {
      visit(baseline);
      baseline.clear();
    }
    baseline.push_back(std::move(s));
  }
  if (!baseline.empty()) visit(baseline);
}

// Spans merge along each baseline read left to right, so that a span of
// another face between two pieces of one face keeps them apart; the result
// keeps the order top to bottom, then left to right.
std::vector<TextSpan> merge_upright(std::vector<TextSpan> spans) {
  sort_spans(spans);
  std::vector<TextSpan> out;
  out.reserve(spans.size());
  for_each_baseline(spans, [&](std::vector<TextSpan>& baseline) {
    std::stable_sort(baseline.begin(), baseline.end(), by_x);
    const double word_gap = word_gap_of(baseline);
    const std::size_t first = out.size();
    for (TextSpan& s : baseline) {
      if (out.size() == first || !merges_with(out.back(), s)) {
        out.push_back(std::move(s));
        continue;
      }
      TextSpan& p = out.back();
      join_span(p, s, s.x - right_edge(p.x, p.width), word_gap);
      p.width = std::max(right_edge(p.x, p.width), right_edge(s.x, s.width)) - p.x;
      p.height = std::max(p.height, s.height);
      p.invisible = p.invisible && s.invisible;
    }
  });
  sort_spans(out);
  return out;
}

// Spans of one baseline, met top to bottom, then read left to right: a
// span ends the line when it starts 1.5 of the smaller of the two sizes or
// more after the last (a large initial across a column gutter is no part
// of the line before it). Faces with other descenders put one baseline's boxes at other
// heights, so the gaps are only measured in reading order. Visible and
// invisible spans make separate lines.
void split_baseline(std::vector<TextSpan>& baseline, std::vector<TextLine>& lines) {
  std::stable_partition(baseline.begin(), baseline.end(), [](const TextSpan& s) { return !s.invisible; });
  const auto invisible = std::find_if(baseline.begin(), baseline.end(), [](const TextSpan& s) { return s.invisible; });
  std::stable_sort(baseline.begin(), invisible, by_x);
  std::stable_sort(invisible, baseline.end(), by_x);
  std::vector<TextSpan> line;
  for (TextSpan& s : baseline) {
    if (!line.empty() && (line.back().invisible != s.invisible ||
                          !(1.5 * std::min(s.font_size, line.back().font_size) >
                            s.x - right_edge(line.back().x, line.back().width)))) {
      lines.push_back(make_line(std::move(line), 0));
      line.clear();
    }
    line.push_back(std::move(s));
  }
  if (!line.empty()) lines.push_back(make_line(std::move(line), 0));
  baseline.clear();
}

double middle_height(const TextLine& line) { return line.y + line.height / 2; }

bool is_narrow_line(const TextLine& line) { return line.width <= kNarrowLine * line.font_size; }

// Whether a narrow line is a letter of the host's, raised or lowered off
// its baseline: inside the host's width, its middle inside the host's
// height, no larger, and as visible.
bool strays_from(const TextLine& stray, const TextLine& host) {
  return !is_narrow_line(host) && stray.invisible() == host.invisible() &&
         stray.font_size <= host.font_size + 0.5 && host.x <= stray.x &&
         right_edge(stray.x, stray.width) <= right_edge(host.x, host.width) &&
         host.y < middle_height(stray) && middle_height(stray) < host.y + host.height;
}

// Narrow lines that the baseline cut left alone (the next column's rows,
// sorted in between, end a baseline early) join the line they stray
// from, the nearest in height among the lines listed near them.
void join_strays(std::vector<TextLine>& lines) {
  constexpr std::size_t kReach = 8;
  std::vector<std::vector<TextSpan>> joining(lines.size());
  std::vector<bool> joined(lines.size(), false);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!is_narrow_line(lines[k])) continue;
    std::size_t host = lines.size();
    for (std::size_t h = k > kReach ? k - kReach : 0; h < std::min(lines.size(), k + kReach + 1); ++h)
      if (h != k && !joined[h] && strays_from(lines[k], lines[h]) &&
          (host == lines.size() || std::fabs(middle_height(lines[h]) - middle_height(lines[k])) <
                                       std::fabs(middle_height(lines[host]) - middle_height(lines[k]))))
        host = h;
    if (host == lines.size()) continue;
    joined[k] = true;
    for (TextSpan& s : lines[k].spans) joining[host].push_back(std::move(s));
  }
  std::vector<TextLine> kept;
  kept.reserve(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (joined[k]) continue;
    if (joining[k].empty()) {
      kept.push_back(std::move(lines[k]));
      continue;
    }
    std::vector<TextSpan> spans = std::move(lines[k].spans);
    for (TextSpan& s : joining[k]) spans.push_back(std::move(s));
    std::stable_sort(spans.begin(), spans.end(), by_x);
    kept.push_back(make_line(std::move(spans), 0));
  }
  lines = std::move(kept);
}

std::vector<TextLine> lines_upright(std::vector<TextSpan> spans) {
  std::vector<TextLine> lines;
  sort_spans(spans);
  for_each_baseline(spans, [&](std::vector<TextSpan>& baseline) { split_baseline(baseline, lines); });
  join_strays(lines);
  return lines;
}

bool overlap_horizontally(const TextBlock& a, const TextBlock& b) {
  return std::max(a.x, b.x) < std::min(right_edge(a.x, a.width), right_edge(b.x, b.width));
}

double middle(const TextBlock& b) { return b.y + b.height / 2; }

bool overlap_vertically(const TextBlock& a, const TextBlock& b) {
  return std::max(a.y, b.y) < std::min(a.y + a.height, b.y + b.height);
}

// The blocks of one direction and what reading order asks of them: for
// blocks c and b, whether c stands alone at its height across b's width
// (no other block overlaps both c's height and b's width).
class Layout {
 public:
  explicit Layout(const std::vector<TextBlock>& blocks) : blocks_(blocks), n_(blocks.size()), alone_(n_ * n_, 1) {
    std::vector<std::size_t> band;
    for (std::size_t c = 0; c < n_; ++c) {
      band.clear();
      for (std::size_t d = 0; d < n_; ++d)
        if (d != c && overlap_vertically(blocks_[d], blocks_[c])) band.push_back(d);
      for (std::size_t b = 0; b < n_; ++b)
        for (std::size_t d : band)
          if (overlap_horizontally(blocks_[d], blocks_[b])) {
            alone_[c * n_ + b] = 0;
            break;
          }
    }
  }

  // Whether a reads before b: a above b in a shared stretch of width, or
  // a wholly left of b in a column of its own: one that reaches the height
  // of b (a block under a overlaps b's height, while lying left of b), and
  // that no block between their heights ends: one under a that spans b's
  // width too (a heading across both columns) or has nothing beside it
  // there (a heading over the left column's next section). An outdented
  // heading beside text that ends above it is no column.
  bool reads_before(std::size_t a, std::size_t b) const {
    const TextBlock &p = blocks_[a], &q = blocks_[b];
    if (overlap_horizontally(p, q)) return p.y + p.height > q.y + q.height;
    if (!(right_edge(p.x, p.width) <= q.x)) return false;
    const double low = std::min(middle(p), middle(q)), high = std::max(middle(p), middle(q));
    if (alone_[a * n_ + b] && middle(p) < q.y) return false;  // a heading under b's section
    bool column = false;
    for (std::size_t c = 0; c < n_; ++c) {
      const TextBlock& r = blocks_[c];
      const bool beside = overlap_horizontally(r, p);
      if (c != a && c != b && beside && low < middle(r) && middle(r) < high &&
          (overlap_horizontally(r, q) || alone_[c * n_ + b]))
        return false;
      column = column || (beside && right_edge(r.x, r.width) <= q.x && overlap_vertically(r, q));
    }
    return column;
  }

 private:
  const std::vector<TextBlock>& blocks_;
  std::size_t n_;
  std::vector<char> alone_;
};

// The blocks' indices in reading order: each step takes the first block in
// the given order that no unread block reads before (the first unread one
// when they all wait on each other). Beyond kReadingOrderLimit blocks the
// given order stands.
std::vector<std::size_t> reading_order(const std::vector<TextBlock>& blocks) {
  const std::size_t n = blocks.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  if (n > kReadingOrderLimit) return order;
  const Layout layout(blocks);
  std::vector<std::size_t> waiting(n, 0);
  std::vector<std::vector<std::size_t>> after(n);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < n; ++b)
      if (a != b && layout.reads_before(a, b)) after[a].push_back(b), ++waiting[b];
  std::vector<bool> read(n, false);
  order.clear();
  while (order.size() < n) {
    std::size_t next = n;
    for (std::size_t k = 0; k < n && next == n; ++k)
      if (!read[k] && waiting[k] == 0) next = k;
    for (std::size_t k = 0; k < n && next == n; ++k)
      if (!read[k]) next = k;
    read[next] = true;
    order.push_back(next);
    for (std::size_t b : after[next]) --waiting[b];
  }
  return order;
}

// Lines gathered into paragraphs, both the lines and the blocks they make
// in reading order.
struct Paragraphs {
  std::vector<std::vector<TextLine>> lines;
  std::vector<TextBlock> blocks;
};

Paragraphs paragraphs_upright(std::vector<TextLine> lines) {
  std::vector<std::vector<TextLine>> groups;
  for (TextLine& line : lines) {
    std::vector<TextLine>* target = nullptr;
    const std::size_t examined = std::min(groups.size(), kBlockLookBack);
    for (std::size_t k = 0; k < examined && !target; ++k) {
      std::vector<TextLine>& group = groups[groups.size() - 1 - k];
      if (joins_block(group.back(), line)) target = &group;
    }
    if (!target) target = &groups.emplace_back();
    target->push_back(std::move(line));
  }
  std::vector<TextBlock> made;
  made.reserve(groups.size());
  for (const auto& group : groups) made.push_back(make_block(group, 0));
  Paragraphs ordered;
  ordered.lines.reserve(made.size());
  ordered.blocks.reserve(made.size());
  for (std::size_t k : reading_order(made)) {
    ordered.lines.push_back(std::move(groups[k]));
    ordered.blocks.push_back(std::move(made[k]));
  }
  return ordered;
}

// A box turned a quarter clockwise about the origin, and back.
template <class R>
void turn_clockwise(R& r) {
  const double x = r.x;
  r.x = r.y;
  r.y = -(x + r.width);
  std::swap(r.width, r.height);
}
template <class R>
void turn_counter_clockwise(R& r) {
  const double x = r.x;
  r.x = -(r.y + r.height);
  r.y = x;
  std::swap(r.width, r.height);
}

// Into the frame where text of these quarter turns reads left to right,
// and out of it.
template <class R>
void to_upright(R& r, int turns) {
  for (int k = 0; k < turns; ++k) turn_clockwise(r);
}
template <class R>
void from_upright(R& r, int turns) {
  for (int k = 0; k < turns; ++k) turn_counter_clockwise(r);
}

int turns_of(const TextSpan& s) { return s.quarter_turns & 3; }
int turns_of(const TextLine& l) { return l.spans.empty() ? 0 : turns_of(l.spans.front()); }

// Items by direction, each group in the given order.
template <class T>
std::array<std::vector<T>, 4> by_direction(std::vector<T> items) {
  std::array<std::vector<T>, 4> groups;
  for (T& item : items) groups[turns_of(item)].push_back(std::move(item));
  return groups;
}

}  // namespace

std::vector<TextSpan> merge_adjacent_spans(std::vector<TextSpan> spans) {
  for (TextSpan& s : spans) {
    apply_word_breaks(s);
    compose_span_accents(s);
  }
  if (spans.size() < 2) return spans;
  auto groups = by_direction(std::move(spans));
  std::vector<TextSpan> out;
  for (int turns = 0; turns < 4; ++turns) {
    for (TextSpan& s : groups[turns]) to_upright(s, turns);
    for (TextSpan& s : merge_upright(std::move(groups[turns]))) {
      from_upright(s, turns);
      s.index = out.size();
      out.push_back(std::move(s));
    }
  }
  return out;
}

std::vector<TextLine> group_spans_into_lines(std::vector<TextSpan> spans) {
  auto groups = by_direction(std::move(spans));
  std::vector<TextLine> lines;
  for (int turns = 0; turns < 4; ++turns) {
    for (TextSpan& s : groups[turns]) to_upright(s, turns);
    for (TextLine& line : lines_upright(std::move(groups[turns]))) {
      from_upright(line, turns);
      for (TextSpan& s : line.spans) from_upright(s, turns);
      line.line_index = lines.size();
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::vector<TextBlock> group_lines_into_blocks(std::vector<TextLine> lines) {
  auto groups = by_direction(std::move(lines));
  std::vector<TextBlock> blocks;
  for (int turns = 0; turns < 4; ++turns) {
    for (TextLine& line : groups[turns]) to_upright(line, turns);
    for (TextBlock& block : paragraphs_upright(std::move(groups[turns])).blocks) {
      from_upright(block, turns);
      block.block_index = blocks.size();
      blocks.push_back(std::move(block));
    }
  }
  return blocks;
}

std::vector<TextLine> lines_in_reading_order(std::vector<TextSpan> spans) {
  auto groups = by_direction(std::move(spans));
  std::vector<TextLine> out;
  for (int turns = 0; turns < 4; ++turns) {
    for (TextSpan& s : groups[turns]) to_upright(s, turns);
    for (std::vector<TextLine>& paragraph : paragraphs_upright(lines_upright(std::move(groups[turns]))).lines)
      for (TextLine& line : paragraph) {
        from_upright(line, turns);
        for (TextSpan& s : line.spans) from_upright(s, turns);
        line.line_index = out.size();
        out.push_back(std::move(line));
      }
  }
  return out;
}

std::string reading_text(const TextBlock& block) {
  std::string text;
  for (std::size_t k = 0; k < block.line_texts.size(); ++k) {
    const std::string& line = block.line_texts[k];
    const bool last = k + 1 == block.line_texts.size();
    if (!last && ends_broken(line)) {
      text.append(line, 0, line.size() - 1);
      continue;
    }
    text += line;
    if (!last) text += '\n';
  }
  return text;
}

}  // namespace quira::text_edit

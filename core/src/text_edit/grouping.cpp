#include "text_edit/grouping.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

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

// Writes a span's letter-spacing breaks into its text as spaces.
void apply_word_breaks(TextSpan& span) {
  for (auto it = span.word_breaks.rbegin(); it != span.word_breaks.rend(); ++it)
    if (*it > 0 && *it < span.text.size()) span.text.insert(*it, 1, ' ');
  span.word_breaks.clear();
}

bool ends_with_space(const std::string& s) { return !s.empty() && s.back() == ' '; }
bool starts_with_space(const std::string& s) { return !s.empty() && s.front() == ' '; }

// Appends `next` to `text`, with a space first when the gap between the
// pieces is wider than 0.15 of the size and neither side has one.
void join_text(std::string& text, const std::string& next, double gap, double size) {
  if (gap > 0.15 * size && !ends_with_space(text) && !starts_with_space(next)) text += ' ';
  text += next;
}

double right_edge(double x, double width) { return x + width; }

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
  if (p.font_name != s.font_name || !(std::fabs(p.y - s.y) < 0.5 * z) || !(std::fabs(p.font_size - z) < 0.5))
    return false;
  const double gap = s.x - right_edge(p.x, p.width);
  return -0.3 * z < gap && gap < 0.6 * z;
}

TextLine make_line(std::vector<TextSpan> spans, std::size_t index) {
  TextLine line;
  const TextSpan& first = spans.front();
  line.line_index = index;
  line.text = first.text;
  for (std::size_t k = 1; k < spans.size(); ++k)
    join_text(line.text, spans[k].text, spans[k].x - right_edge(spans[k - 1].x, spans[k - 1].width),
              spans[k].font_size);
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

bool joins_block(const TextLine& above, const TextLine& line) {
  const double o = std::max(line.font_size, 1.0);
  const double drop = above.y - line.y;
  return above.invisible() == line.invisible() && above.font_name == line.font_name && 0.4 * o < drop &&
         drop < 2.2 * o && std::fabs(line.x - above.x) < 2.5 * o && std::fabs(line.font_size - above.font_size) < 0.1 * o &&
         std::max(line.x, above.x) < std::min(right_edge(line.x, line.width), right_edge(above.x, above.width));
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

std::vector<TextSpan> merge_upright(std::vector<TextSpan> spans) {
  sort_spans(spans);
  std::vector<TextSpan> out;
  out.reserve(spans.size());
  for (TextSpan& s : spans) {
    if (out.empty() || !merges_with(out.back(), s)) {
      out.push_back(std::move(s));
      continue;
    }
    TextSpan& p = out.back();
    join_text(p.text, s.text, s.x - right_edge(p.x, p.width), s.font_size);
    p.width = right_edge(s.x, s.width) - p.x;
    p.height = std::max(p.height, s.height);
    p.invisible = p.invisible && s.invisible;
  }
  return out;
}

bool by_x(const TextSpan& a, const TextSpan& b) { return total_order_key(a.x) < total_order_key(b.x); }

// Spans of one baseline, met top to bottom, then read left to right: a
// span ends the line when it starts 1.5 of its size or more after the
// last. Faces with other descenders put one baseline's boxes at other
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
                          !(1.5 * s.font_size > s.x - right_edge(line.back().x, line.back().width)))) {
      lines.push_back(make_line(std::move(line), 0));
      line.clear();
    }
    line.push_back(std::move(s));
  }
  if (!line.empty()) lines.push_back(make_line(std::move(line), 0));
  baseline.clear();
}

std::vector<TextLine> lines_upright(std::vector<TextSpan> spans) {
  std::vector<TextLine> lines;
  sort_spans(spans);
  std::vector<TextSpan> baseline;
  for (TextSpan& s : spans) {
    if (!baseline.empty() && !(0.5 * s.font_size > std::fabs(baseline.back().y - s.y))) split_baseline(baseline, lines);
    baseline.push_back(std::move(s));
  }
  if (!baseline.empty()) split_baseline(baseline, lines);
  return lines;
}

std::vector<TextBlock> blocks_upright(std::vector<TextLine> lines) {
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
  std::vector<TextBlock> blocks;
  blocks.reserve(groups.size());
  for (const auto& group : groups) blocks.push_back(make_block(group, 0));
  return blocks;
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
  for (TextSpan& s : spans) apply_word_breaks(s);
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
    for (TextBlock& block : blocks_upright(std::move(groups[turns]))) {
      from_upright(block, turns);
      block.block_index = blocks.size();
      blocks.push_back(std::move(block));
    }
  }
  return blocks;
}

}  // namespace quira::text_edit

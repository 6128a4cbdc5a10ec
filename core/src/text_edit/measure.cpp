/*
 * Measures text by one of two routes and builds truncation and wrapping on top. own_widths_font
 * picks the route: a page font with usable data is measured by encoding each character and adding
 * up integer glyph widths, any other by looking bytes up in standard metrics. TextMeasure fixes
 * that choice for one font, and greedy_wrap accepts it or a plain lambda as its source of widths.
 * Path bounds and line feed splitting stand apart from this.
 */
#include "text_edit/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fonts/standard14.h"
#include "pdf/text_string.h"
#include "text_edit/codecs.h"

namespace quira::text_edit {

namespace {

using graphics::PdfFontWidths;

const fonts::FontMetrics& metrics_for(std::string_view base_font) {
  const fonts::FontMetrics* metrics = fonts::FontMetrics::for_standard_font(base_font);
  return metrics ? *metrics : fonts::HELVETICA;
}

// Every UTF-8 byte counts as one code of the standard metrics.
double standard_width(const fonts::FontMetrics& metrics, std::string_view text, double font_size) {
  // A two-byte UTF-8 character adds two code widths here. The cast matters where char is signed:
  // bytes above 127 would otherwise turn negative before the lookup.
  double width = 0;
  for (char b : text) width += metrics.code_width(static_cast<unsigned char>(b)) / 1000.0 * font_size;
  return width;
}

// Clamps before narrowing, since a plain cast would wrap a huge sum round to a small width.
std::uint32_t saturated(std::uint64_t sum) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// Null sends the caller to the standard metrics: no name, no entry, an empty entry, or a font with
// neither a ToUnicode map nor widths. The result points into the table's data and must not outlive
// it.
const PdfFontWidths* own_widths_font(const FontTable& fonts, std::optional<std::string_view> resource_name) {
  if (!resource_name) return nullptr;
  auto it = fonts.find(*resource_name);
  if (it == fonts.end() || !it->second) return nullptr;
  const PdfFontWidths& font = *it->second;
  return font.to_unicode_by_code.empty() && font.widths.empty() ? nullptr : &font;
}

// Measures pieces of text the way measure_text_width_cached does, with the
// font's char-to-code map built once.
class TextMeasure {
 public:
  TextMeasure(const FontTable& fonts, std::optional<std::string_view> resource_name, std::string_view base_font,
              double font_size)
      : font_(own_widths_font(fonts, resource_name)), metrics_(metrics_for(base_font)), font_size_(font_size) {
    if (font_) map_ = build_char_to_code_map(*font_);
  }

  double operator()(std::string_view text) const {
    return font_ ? measure_with_font(*font_, map_, text, font_size_) : standard_width(metrics_, text, font_size_);
  }

 private:
  const PdfFontWidths* font_;
  const fonts::FontMetrics& metrics_;
  double font_size_;
  CharToCodeMap map_;
};

// Adds words while the line with its joining space stays within max_width; an exact fit stays.
// With a limit of 100, a space of 5 and words of 60, 30 and 20, the second word brings the line to
// 95 and the third would make 120, so it starts a new line.
template <class WidthOf>
std::vector<std::string> greedy_wrap(std::string_view text, double max_width, double space_width,
                                     const WidthOf& width_of) {
  std::vector<std::string> lines;
  std::string line;
  double line_width = 0;
  for (std::string_view word : split_ws(text)) {
    const double word_width = width_of(word);
    const double added = word_width + (line.empty() ? 0.0 : space_width);
    // The check for an empty line lets an overlong first word stay without pushing a blank line
    // before it.
    if (max_width < line_width + added && !line.empty()) {
      lines.push_back(std::move(line));
      line.assign(word);
      line_width = word_width;
      continue;
    }
    if (!line.empty()) line += ' ';
    line.append(word);
    line_width += added;
  }
  // The second condition holds only for text without words, which yields one empty line.
  if (!line.empty() || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

// Without a CID map in glyph_map, a composite font's code itself is the key into the widths.
std::uint32_t measure_glyph_bytes_em(std::string_view code_bytes, const PdfFontWidths& font) {
  auto width_of = [&](std::uint32_t key) -> std::uint64_t { return font.widths.find(key).value_or(font.default_width); };
  std::uint64_t sum = 0;
  if (font.is_cid) {
    // Cut by the font's CMap, as the decoder cuts: codes need not be two bytes.
    for (const CMap::Code& code : font.decode_cid_codes(as_bytes(code_bytes)))
      sum += width_of(font.glyph_map.cid ? font.glyph_map.cid->cmap->cid_for_code(code.code) : code.code);
  } else {
    for (char b : code_bytes) sum += width_of(static_cast<unsigned char>(b));
  }
  return saturated(sum);
}

// Adds in whole thousandths and scales once at the end: widths of 500 and 250 at size 12 give 750
// / 1000 * 12 = 9.
double measure_with_font(const PdfFontWidths& font, const CharToCodeMap& map, std::string_view text,
                         double font_size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = read_utf8_char(text, i).length;
    auto codes = encode_for_font(text.substr(i, length), font, map);
    sum += codes ? measure_glyph_bytes_em(*codes, font) : font.default_width;
    i += length;
  }
  return saturated(sum) / 1000.0 * font_size;
}

// The char-to-code map lives only as long as the temporary, so each call with a usable page font
// builds it again.
double measure_text_width_cached(std::string_view base_font, std::string_view text, const FontTable& fonts,
                                 std::optional<std::string_view> resource_name, double font_size) {
  return TextMeasure(fonts, resource_name, base_font, font_size)(text);
}

// Room for the three dots is taken off first, and the cut falls before the character that passes
// what remains. With 40 left and characters 15 wide, the third reaches 45, so two are kept. Unlike
// standard_width, this looks up whole code points, so a cut never splits a decoded character.
std::string truncate_to_width(std::string_view base_font, std::string_view text, double font_size,
                              double max_width) {
  const fonts::FontMetrics& metrics = metrics_for(base_font);
  const double limit = max_width - 3 * metrics.code_width('.') / 1000.0 * font_size;
  double total = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    // A byte that is no character takes the fallback width, as code points past the table do.
    const std::uint32_t code = c.value ? static_cast<std::uint32_t>(*c.value) : std::numeric_limits<std::uint32_t>::max();
    total += metrics.code_width(code) / 1000.0 * font_size;
    if (total > limit) return std::string(text.substr(0, i)) + "...";
    i += c.length;
  }
  return std::string(text);
}

std::vector<std::string> wrap_text_to_width(std::string_view font_name, std::string_view text, double font_size,
                                            double max_width) {
  const fonts::FontMetrics& metrics = metrics_for(font_name);
  const double space_width = metrics.space_width() / 1000.0 * font_size;
  return greedy_wrap(text, max_width, space_width,
                     [&](std::string_view word) { return standard_width(metrics, word, font_size); });
}

std::vector<std::string> wrap_text_to_width_cached(const FontTable& fonts, std::optional<std::string_view> resource_name,
                                                   std::string_view base_font, double font_size, double max_width,
                                                   std::string_view text) {
  const TextMeasure measure(fonts, resource_name, base_font, font_size);
  // The space goes through the same font as the words, so its width follows that font's encoding
  // too.
  return greedy_wrap(text, max_width, measure(" "), measure);
}

std::array<double, 4> path_page_bbox(const Path& path, const Matrix& matrix) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The limits start inverted, so the first usable point sets both ends of an axis.
  double min_x = kInf, min_y = kInf, max_x = -kInf, max_y = -kInf;
  auto add = [&](double x, double y) {
    // Points are transformed before they are compared, which keeps the box right under rotation. A
    // curve lies within the hull of its end and control points, so the box contains it but may be
    // larger.
    const Point p = matrix.transform(x, y);
    if (!std::isnan(p.x)) min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
    if (!std::isnan(p.y)) min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
  };
  for (const PathSegment& segment : path.segments) {
    if (const auto* m = segment.move_to_if()) add(m->x, m->y);
    if (const auto* l = segment.line_to_if()) add(l->x, l->y);
    if (const auto* c = segment.curve_to_if()) {
      add(c->x1, c->y1);
      add(c->x2, c->y2);
      add(c->x3, c->y3);
    }
  }
  // Limits still inverted mean that no usable coordinate arrived on this axis.
  if (min_x > max_x) min_x = max_x = 0;
  if (min_y > max_y) min_y = max_y = 0;
  return {min_x, min_y, max_x, max_y};
}

std::vector<std::string> split_at_line_feeds(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
    out.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  // Runs even when nothing is left, so "a" followed by a line feed gives "a" and an empty line.
  out.emplace_back(text.substr(start));
  return out;
}

}  // namespace quira::text_edit

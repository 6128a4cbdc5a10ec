/*
 * Measures text with the standard font metrics and breaks it into lines of a given width. Wrapping
 * uses the same byte-based measure for words, spaces and single characters, so its decisions agree
 * with the widths a caller gets from text_width.
 */
#include "convert/standard_text.h"

#include "convert/import_text.h"
#include "fonts/standard14.h"

namespace quira::convert {

namespace {

const fonts::FontMetrics& metrics(content::StandardFont font) {
  const fonts::FontMetrics* m = fonts::FontMetrics::for_standard_font(content::base_font_name(font));
  return m ? *m : *fonts::FontMetrics::for_standard_font("Helvetica");
}

}  // namespace

double text_width(std::string_view text, content::StandardFont font, double size) {
  const fonts::FontMetrics& m = metrics(font);
  double units = 0;
  for (unsigned char b : text) units += b >= 32 && b <= 126 ? m.code_width(b) : m.missing_width;
  // The width tables are in thousandths of the font size: 1500 units at size 12 are 18 points.
  return units * size / 1000;
}

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    import_text::next_char(text, pos);
    // The pieces are views into the caller's text and are valid only as long as it is.
    out.push_back(text.substr(at, pos - at));
  }
  return out;
}

std::vector<std::string> wrap_plain(std::string_view text, content::StandardFont font, double size,
                                    double max_width, std::size_t max_lines) {
  const double space = text_width(" ", font, size);
  std::vector<std::string> lines;
  std::string current;
  double width = 0;
  // Ends the current line; true once the lines asked for are there.
  auto emit = [&] {
    lines.push_back(std::move(current));
    current.clear();
    width = 0;
    return lines.size() >= max_lines;
  };
  for (std::string_view word : import_text::split_words(text)) {
    const double w = text_width(word, font, size);
    if (w > max_width) {
      // An overwide word starts on a line of its own. Its last piece stays in `current`, so the
      // next word may still join it.
      if (!current.empty() && emit()) return lines;
      for (std::string_view c : characters(word)) {
        const double cw = text_width(c, font, size);
        // The emptiness test keeps a character wider than the line from producing an empty line
        // before it.
        if (!current.empty() && width + cw > max_width && emit()) return lines;
        current += c;
        width += cw;
      }
    } else if (!current.empty() && width + space + w > max_width) {
      if (emit()) return lines;
      current = word;
      width = w;
    } else if (!current.empty()) {
      current += ' ';
      current += word;
      width += space + w;
    } else {
      current = word;
      width = w;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  // Reached with an empty list when the text has no words; callers can rely on a first line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace quira::convert

/*
 * Builds a FreeText annotation from a rectangle, a text and a font size, together with its
 * appearance stream. add_free_text derives one geometry, and both the box drawing and the line
 * placement measure from it, so wrapping and the cut-off agree with the painted box. The page
 * lookup and the encoding check come before the first add_object, and each object is stored before
 * the one that refers to it.
 */
#include "markup/free_text.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "markup/annotation_add.h"
#include "markup/fixed_decimals.h"
#include "pdf/text_string.h"
#include "text_edit/codecs.h"
#include "text_edit/measure.h"

namespace quira::annotations {

namespace {

using markup::fixed_decimals;

// The larger value; NaN loses to the other operand.
double larger(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

std::string two(double v) { return fixed_decimals(v, 2); }

// The lines drawn, in order: text lines split at line feeds, blank ones kept
// empty, others wrapped; the walk stops at the first baseline below the box.
std::string text_lines(std::string_view text, const FreeTextGeometry& g, double font_size) {
  std::string out;
  double y = g.first_baseline;
  auto place = [&](std::string_view line) {
    // A 30 high box at size 10 has padding 3, line height 12 and first baseline 18.5: lines land
    // at 18.5 and 6.5, and the third, at -5.5, ends the walk. The 0.01 keeps a line that rounding
    // put just under the padding.
    if (y < g.padding - 0.01) return false;
    if (!line.empty()) {
      const std::string codes = content::encode_for_font(content::StandardFont::Helvetica, line);
      out += "1 0 0 1 " + two(g.padding) + " " + two(y) + " Tm (" + text_edit::pdf_escape_string(codes) +
             ") Tj\n";
    }
    y -= g.line_height;
    return true;
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // A blank line draws nothing but still has to move y down, hence the empty view. Empty text
    // and the end of a text with a final line feed come through here too.
    if (text_edit::trim_ws(line).empty()) {
      if (!place({})) return out;
    } else {
      for (const std::string& wrapped :
           text_edit::wrap_text_to_width("Helvetica", line, font_size, g.wrap_width))
        if (!place(wrapped)) return out;
    }
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

std::string appearance_content(std::string_view text, const FreeTextGeometry& g, double font_size) {
  std::string out = "q\n1 1 0.88 rg\n";
  out += "0 0 " + two(g.width) + " " + two(g.height) + " re\nf\n";
  out += "0.85 0.7 0.2 RG\n0.8 w\n";
  // Inset by half the 0.8 stroke width, so the border's outer edge falls on the box edge.
  out += "0.4 0.4 " + two(g.width - 0.8) + " " + two(g.height - 0.8) + " re\nS\n";
  out += "BT\n/Helv " + content::format_number(font_size) + " Tf\n0 0 0 rg\n";
  out += text_lines(text, g, font_size);
  return out + "ET\nQ\n";
}

}  // namespace

FreeTextGeometry free_text_geometry(const Rect& rect, double font_size) {
  FreeTextGeometry g;
  g.width = larger(rect.width(), 2 * font_size);
  g.height = larger(rect.height(), 1.4 * font_size);
  g.padding = std::min(std::max(0.3 * font_size, 2.0), 6.0);
  g.line_height = 1.2 * font_size;
  // The floor matters at tiny sizes: size 2 in a 4 wide box has padding 2 on both sides, which
  // leaves 0, so lines wrap at 2 instead.
  g.wrap_width = larger(g.width - 2 * g.padding, font_size);
  g.first_baseline = g.height - g.padding - 0.85 * font_size;
  return g;
}

ObjectId add_free_text(Document& doc, std::size_t page_index, Rect rect, std::string_view text,
                       double font_size) {
  const ObjectId page = target_page(doc, page_index);
  const std::string size = content::format_number(font_size);
  // Every character is checked, those of lines the box cuts off included.
  content::encode_for_font(content::StandardFont::Helvetica, text);
  const FreeTextGeometry g = free_text_geometry(rect, font_size);
  const std::string content = appearance_content(text, g, font_size);

  const ObjectId font = doc.add_object(content::to_font_dict(content::StandardFont::Helvetica));
  const ObjectId appearance =
      doc.add_object(form_appearance(g.width, g.height, helv_resources(font), content));

  Dictionary d;
  d.set("Type", PdfObject::name("Annot"));
  d.set("Subtype", PdfObject::name("FreeText"));
  d.set("Rect", rect.to_pdf_array());
  d.set("Contents", PdfObject::string(text::encode_pdf_text(text)));
  // Repeats the font name, size and black of the appearance content; the two have to stay in step.
  d.set("DA", PdfObject::string("/Helv " + size + " Tf 0 0 0 rg"));
  return store_printed_annotation(doc, page, std::move(d), appearance);
}

}  // namespace quira::annotations

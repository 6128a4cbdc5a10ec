// The HTML export: one self-contained page imitating the PDF's layout, a
// fixed-size box per PDF page and an absolutely positioned span per text
// fragment with its size, weight, style and family. Pictures, graphics and
// colours are not carried over.
#pragma once

#include <string>
#include <string_view>

namespace quira {

class Document;

namespace docx {
struct TextFragment;
}

namespace html {

struct HtmlOptions {
  std::string page_separator = "<hr class=\"page-break\"/>";
  bool embed_styles = true;
};

// The span of one fragment on a page `page_height` points high.
std::string fragment_span(const docx::TextFragment& fragment, double page_height);
// The characters of a font name a CSS string may hold ([A-Za-z0-9 _.-]):
// a hostile name could otherwise close the string and add rules of its own.
std::string css_font_family(std::string_view font_name);

// The first extraction or page-information error.
std::string convert_to_html(const Document& doc, const HtmlOptions& options);

}  // namespace html

namespace convert {

std::string to_html(const Document& doc, const html::HtmlOptions& options);

}  // namespace convert
}  // namespace quira

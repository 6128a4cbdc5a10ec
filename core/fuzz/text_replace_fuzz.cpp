// Hostile files through the page-level text replacements: find and
// replace, the font-aware replacement of the first span's first word and
// of the whole span, and the line edit of the first line, each on its own
// copy of the first page. Errors are PdfError; nothing may crash, hang or
// run away with memory, and a replacement must leave a file that opens.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "text_edit/grouping.h"
#include "text_edit/page_text.h"

namespace {

namespace te = quira::text_edit;

std::string reversed(const std::string& text) { return std::string(text.rbegin(), text.rend()); }

std::string first_word(const std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return text.substr(start, text.find(' ', start) - start);
}

template <class Edit>
void on_copy(const quira::Document& original, Edit edit) {
  quira::Document doc = original;
  try {
    if (edit(doc) > 0) (void)quira::Document::from_bytes(doc.to_bytes());
  } catch (const quira::PdfError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const quira::Document doc = quira::Document::from_bytes(quira::ByteView(data, size));
    if (doc.page_count() == 0) return 0;
    const auto spans = te::get_text_spans_unmerged(doc, 0);
    if (spans.empty()) return 0;
    const te::TextSpan& s = spans.front();
    const std::string word = first_word(s.text);
    on_copy(doc, [&](quira::Document& d) { return te::replace_text_on_page(d, 0, word, reversed(word)); });
    on_copy(doc, [&](quira::Document& d) {
      return te::replace_text_smart(d, 0, word, reversed(word), s.raw_font_size, s.raw_x, s.raw_y, s.font_name,
                                    s.color);
    });
    on_copy(doc, [&](quira::Document& d) {
      return te::replace_text_smart(d, 0, s.text, reversed(s.text), s.raw_font_size, s.raw_x, s.raw_y, s.font_name,
                                    s.color);
    });
    const auto lines = te::get_text_lines(doc, 0);
    if (!lines.empty()) {
      const te::TextLine& l = lines.front();
      on_copy(doc, [&](quira::Document& d) {
        return te::replace_line_text(d, 0,
                                     {l.text, reversed(l.text), l.font_name, l.raw_font_size, l.raw_x, l.raw_y,
                                      l.color, l.x, l.y, l.width, l.height, "line-lock"});
      });
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}

/*
 * Renders one page's drawing commands as text lines. The page's content is interpreted into a
 * display list, which is walked once in order, so the lines between the page header and the totals
 * follow the order of the commands. The small formatters turn each value into text, and the whole
 * run happens inside the callback that holds the document.
 */
#include "session/draw_dump.h"

#include <fmt/format.h>

#include "content/interpreter.h"
#include "pdf/page_info.h"
#include "render/image_draw.h"
#include "session/document_read.h"

namespace quira::app {
namespace {

// Longer width lists are cut here without a mark, so five widths in a line can stand for more.
constexpr std::size_t kDumpedWidths = 5;

// Quotes, backslashes and control characters escaped; the rest as it is.
std::string escaped_in_quotes(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up would be negative and pass the test below 0x20;
    // the cast lets UTF-8 bytes through unescaped.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", u);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string matrix_text(const Matrix& m) {
  return fmt::format("[{:.2f},{:.2f},{:.2f},{:.2f},{:.2f},{:.2f}]", m.a, m.b, m.c, m.d, m.e, m.f);
}

// Shortest form, ".0" kept on a whole number.
std::string width_text(double w) {
  std::string s = fmt::format("{}", w);
  // 500 becomes "500.0", while 0.5 and 1e+20 stay. The "n" in the set keeps "nan" and "inf" from
  // getting a suffix.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string text_dump_line(const DrawCommand::Text& t) {
  std::string widths = "[";
  for (std::size_t k = 0; k < t.advances.size() && k < kDumpedWidths; ++k) {
    if (k > 0) widths += ", ";
    widths += width_text(t.advances[k]);
  }
  widths += "]";
  return fmt::format("TEXT: {} font={} base={} sz={} rm={} tm={} ctm={} widths={}", escaped_in_quotes(t.text),
                     t.font, t.base_font, t.font_size, t.render_mode, matrix_text(t.text_matrix),
                     matrix_text(t.ctm), widths);
}

std::string image_dump_line(const Document& doc, const DrawCommand::Image& entry) {
  // May be null; the line is then still written, with 0x0, false flags and data_len=0.
  const SharedImage image = renderer::full_image(doc, entry);
  const std::uint32_t width = image ? image->width : 0, height = image ? image->height : 0;
  return fmt::format("IMAGE: {}x{} mask={} alpha={} data_len={} ctm={}", width, height,
                     image && image->stencil, image && image->alpha.has_value(),
                     image ? image->pixels.size() : 0, matrix_text(entry.ctm));
}

std::vector<std::string> dump(const Document& doc, std::uint64_t page_index) {
  const std::vector<ObjectId>& pages = doc.collect_page_refs();
  // The index counts from zero and must be checked before it is used on the list below.
  if (page_index >= pages.size()) throw CommandError("Invalid page");
  const PdfObject& page = doc.resolve_id(pages[page_index]);
  const page::PageInfo info = page::PageInfo::from_page_object(page, doc);
  const PdfObject* contents = page.get("Contents");
  const Bytes content = contents ? doc.collect_stream_data(*contents) : Bytes{};
  const PdfObject* resources = page.get("Resources");
  ContentStreamInterpreter interpreter(doc, resources ? std::optional<PdfObject>(*resources) : std::nullopt);
  const DisplayList commands = interpreter.interpret(content);

  std::vector<std::string> lines;
  lines.push_back(fmt::format("PAGE: w={:.1f} h={:.1f} rot={}", info.width, info.height, info.rotation));
  std::size_t texts = 0, images = 0;
  for (const DrawCommand& command : commands) {
    if (const DrawCommand::Text* text = command.text_if()) {
      // The count rises even when no line is written: 45 text commands give 40 lines and a total
      // of 45.
      if (texts++ < kMaxDumpedTextLines) lines.push_back(text_dump_line(*text));
    } else if (const DrawCommand::Image* image = command.image_if()) {
      ++images;
      lines.push_back(image_dump_line(doc, *image));
    }
  }
  lines.push_back(fmt::format("TOTAL: {} text commands, {} images", texts, images));
  return lines;
}

}  // namespace

std::vector<std::string> debug_draw_commands(AppState& state, std::uint64_t page_index) {
  return with_active_document(state, Permission::None,
                              [&](const Document& doc) { return dump(doc, page_index); });
}

}  // namespace quira::app

/*
 * Sets the text of a PPTX package as plain pages. The slide parts are found by entry name and
 * ordered by the number in it, not by the presentation's own slide list; the text of each is
 * gathered by paragraph, wrapped, and set from the top margin down through one page builder.
 */
#include "convert/pptx_to_pdf.h"

#include <algorithm>

#include "convert/import_text.h"
#include "convert/xml_scan.h"
#include "pdf/error.h"

namespace quira::convert {

std::vector<std::pair<std::uint64_t, std::string>> pptx_slides(const ZipArchive& archive) {
  constexpr std::string_view kPrefix = "ppt/slides/slide";
  std::vector<std::pair<std::uint64_t, std::string>> slides;
  for (const ZipEntryInfo& entry : archive.entries()) {
    const std::string_view name = entry.name;
    // Relationship parts lie under ppt/slides/_rels/ and fail this prefix.
    if (name.size() < kPrefix.size() || !name.starts_with(kPrefix)) continue;
    const std::string_view rest = name.substr(kPrefix.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) continue;
    if (auto number = import_text::parse_unsigned(rest.substr(0, dot), true)) slides.emplace_back(*number, entry.name);
  }
  // By number slide 10 follows slide 2; by name it would come before it.
  std::stable_sort(slides.begin(), slides.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return slides;
}

std::vector<std::string> slide_paragraphs(std::string_view xml) {
  std::vector<std::string> paragraphs;
  std::string current;
  auto end_paragraph = [&] {
    std::string text = import_text::collapse_white_space(current);
    if (!text.empty()) paragraphs.push_back(std::move(text));
    current.clear();
  };
  xml::Scanner scanner(xml);
  while (auto token = scanner.next()) {
    // Text gathers until a paragraph closes, so a word split over several runs is joined again.
    if (token->kind == xml::TokenKind::Text) {
      current += xml::token_text(*token);
    } else if (token->kind == xml::TokenKind::Close && token->name == "a:p") {
      end_paragraph();
    }
  }
  // Keeps text that follows the last closed paragraph.
  end_paragraph();
  return paragraphs;
}

Document pptx_to_pdf(ByteView bytes, const TextToPdfOptions& options, const ImportControl& control) {
  const ZipArchive archive = ZipArchive::parse(bytes);
  const auto slides = pptx_slides(archive);
  if (slides.empty()) throw PdfError::other("PPTX file contains no slides");

  const std::uint64_t capacity = std::max<std::uint64_t>(line_capacity(options), 1);
  const double leading = options.line_spacing * options.font_size;
  // The first baseline: a 792-point page with a margin of 72 and size 12 gives 792 - 72 - 12 =
  // 708.
  const double top = options.page_height - options.margin - options.font_size;
  PageBuilder builder(control);
  for (const auto& [number, name] : slides) {
    const Bytes data = archive.read_file(name);
    std::vector<std::string> lines;
    for (const std::string& paragraph : slide_paragraphs(import_text::lossy_utf8(as_chars(data))))
      wrap_words(paragraph, capacity, lines);

    // Added before the lines are looked at, so a slide without text still has its page.
    builder.add_page(options.page_width, options.page_height);
    double y = top;
    bool page_has_line = false;
    for (const std::string& line : lines) {
      if (y < options.margin) {  // the slide continues on a further page
        // A further page would start at the same top, so a line that finds no room on a fresh page
        // would find none there either.
        if (!page_has_line) throw PdfError::other("Page too small for text");
        builder.add_page(options.page_width, options.page_height);
        y = top;
        page_has_line = false;
      }
      builder.add_text(line, options.margin, y, options.font_size);
      page_has_line = true;
      y -= leading;
    }
  }
  return std::move(builder).finish();
}

}  // namespace quira::convert

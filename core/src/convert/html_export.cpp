/*
 * Builds one HTML document from the text of a PDF. convert_to_html joins the output of page_html
 * for each page, in order, and then wraps it in the head and body; page_html in turn asks
 * fragment_span for one positioned span per non-empty fragment. One PDF point becomes one CSS
 * pixel throughout. The output cap is checked while a page grows, after each page and on the final
 * text, so an oversized export stops early with an error.
 */
#include "convert/html_export.h"

#include "convert/export_common.h"
#include "convert/positioned_text.h"
#include "convert/zip_write.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::html {

namespace {

// Starts with a line break because the title line before it ends without one; the class names must
// match those written by page_html, fragment_span and the default page separator.
constexpr std::string_view kStyleBlock =
    "\n    <style>\n"
    "      body { margin: 0; padding: 20px; background: #f0f0f0; font-family: sans-serif; }\n"
    "      .page { position: relative; background: white; margin: 20px auto; box-shadow: 0 2px 8px "
    "rgba(0,0,0,0.2); overflow: hidden; }\n"
    "      .text { position: absolute; white-space: nowrap; }\n"
    "      .page-break { border: none; margin: 0; }\n"
    "    </style>";

std::string page_html(const Document& doc, std::size_t page_index) {
  const std::vector<docx::TextFragment> fragments = docx::extract_text_with_positions(doc, page_index);
  const page::PageInfo info = doc.page_info(page_index);
  std::string out = "<div class=\"page\" style=\"width:" + convert::whole_or_zero(info.width) +
                    "px;height:" + convert::whole_or_zero(info.height) + "px;\">\n";
  for (const docx::TextFragment& fragment : fragments) {
    if (fragment.text.empty()) continue;
    out += "  ";
    out += fragment_span(fragment, info.height);
    out += '\n';
    convert::check_export_size(out.size());
  }
  return out + "</div>";
}

}  // namespace

// Dropped characters leave no gap: "Arial';x" becomes "Arialx". A name made only of other
// characters, such as one wholly in Chinese, gives an empty string, and fragment_span then writes
// no font-family.
std::string css_font_family(std::string_view font_name) {
  std::string kept;
  for (const char c : font_name) {
    const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '_' || c == '.' || c == '-';
    if (safe) kept += c;
  }
  return kept;
}

std::string fragment_span(const docx::TextFragment& fragment, double page_height) {
  // PDF heights count up from the bottom edge and CSS top counts down from the upper one, hence
  // the subtraction: on a page 792 high, y = 720 gives top:72.0px.
  std::string style = "left:" + convert::fixed_or_zero(fragment.x, 1) + "px;top:" +
                      convert::fixed_or_zero(page_height - fragment.y, 1) +
                      "px;font-size:" + convert::fixed_or_zero(fragment.font_size, 1) + "px";
  if (fragment.bold) style += ";font-weight:bold";
  if (fragment.italic) style += ";font-style:italic";
  if (const std::string family = css_font_family(fragment.font_name); !family.empty())
    style += ";font-family:'" + family + "'";
  return "<span class=\"text\" style=\"" + style + "\">" + ooxml::xml_escape(fragment.text) + "</span>";
}

std::string convert_to_html(const Document& doc, const HtmlOptions& options) {
  const std::size_t count = doc.collect_page_refs().size();
  std::string body;
  for (std::size_t p = 0; p < count; ++p) {
    // Goes between pages only, and is inserted as markup without escaping.
    if (p > 0) body += "\n" + options.page_separator + "\n";
    body += page_html(doc, p);
    convert::check_export_size(body.size());
  }
  const std::string title = ooxml::xml_escape(doc.title().value_or("PDF Document"));
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n"
      "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n  <title>" +
      title + "</title>";
  if (options.embed_styles) out += kStyleBlock;
  out += "\n</head>\n<body>\n";
  out += body;
  out += "\n</body>\n</html>";
  convert::check_export_size(out.size());
  return out;
}

}  // namespace quira::html

namespace quira::convert {

std::string to_html(const Document& doc, const html::HtmlOptions& options) {
  return error::catch_pdf("convert", [&] { return html::convert_to_html(doc, options); });
}

}  // namespace quira::convert

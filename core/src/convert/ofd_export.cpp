/*
 * Packs a page range of a PDF into a zip of XML page descriptions and rendered pictures.
 * convert_to_ofd writes OFD.xml first and then, page by page, the description from build_page_xml
 * and the PNG from the renderer. Pages are numbered from 1 within the package, whatever their
 * place in the PDF, and that number ties together the ID, the folder and the entry in OFD.xml.
 * Text and metadata from the PDF go through xml_escape.
 */
#include "convert/ofd_export.h"

#include <fmt/format.h>

#include "convert/export_common.h"
#include "convert/positioned_text.h"
#include "convert/zip_write.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"

namespace quira::ofd {

namespace {

constexpr std::string_view kNamespace = "http://www.ofdspec.org/2016";

std::string document_xml(const Document& doc, std::size_t pages) {
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OFD:OFD xmlns:OFD=\"{}\" Version=\"1.0\">\n"
      "  <OFD:DocBody>\n"
      "    <OFD:DocInfo>\n"
      "      <OFD:DocTitle>{}</OFD:DocTitle>\n"
      "      <OFD:Author>{}</OFD:Author>\n"
      "      <OFD:CreationDate>2026-08-01T00:00:00</OFD:CreationDate>\n"
      "    </OFD:DocInfo>\n"
      "    <OFD:DocRoot>\n"
      "      <OFD:Pages>\n",
      kNamespace, xml_escape(doc.title().value_or("")), xml_escape(doc.author().value_or("")));
  // BaseLoc has to name the same folders convert_to_ofd writes to, so the two patterns must change
  // together.
  for (std::size_t k = 1; k <= pages; ++k)
    out += fmt::format("        <OFD:Page ID=\"Page_{0}\" BaseLoc=\"Doc_0/Pages/Page_{0}\" />\n", k);
  out +=
      "      </OFD:Pages>\n"
      "    </OFD:DocRoot>\n"
      "  </OFD:DocBody>\n"
      "</OFD:OFD>";
  return out;
}

void add_text(ooxml::ZipWriter& zip, const std::string& name, const std::string& text) {
  zip.add_file(name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Working byte by byte is enough for UTF-8: the characters replaced here are all ASCII, and no
  // byte of a multi-byte character is below 0x80.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default: {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters without this cast, turning non-ASCII text into spaces.
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') ? ' ' : c;
      }
    }
  }
  return out;
}

std::string text_object_xml(const docx::TextFragment& fragment, std::size_t index, double page_height) {
  double width = -0.0;  // a fragment without advances
  for (const double w : fragment.glyph_widths) width += w;
  // The box starts at the upper edge of the text: y counts up from the page bottom, so it is
  // flipped and then raised by one font size. With height 792, y = 720 and size 12 the top is
  // 60.0. Size is a whole number with ties to even, so a 10.5 point font has a box 10.5 high but
  // Size 10.
  std::string attributes = fmt::format(
      "ID=\"T{}\" Boundary=\"{} {} {} {}\" Size=\"{}\" ", index, convert::fixed_or_zero(fragment.x, 1),
      convert::fixed_or_zero(page_height - fragment.y - fragment.font_size, 1), convert::fixed_or_zero(width, 1),
      convert::fixed_or_zero(fragment.font_size, 1), convert::whole_or_zero(fragment.font_size));
  if (fragment.bold) attributes += "Weight=\"bold\" ";
  if (fragment.italic) attributes += "Italic=\"true\" ";
  return "      <OFD:TextObject " + attributes + ">\n        <OFD:TextCode>" + xml_escape(fragment.text) +
         "</OFD:TextCode>\n      </OFD:TextObject>\n";
}

std::string build_page_xml(const Document& doc, std::size_t page_index, const page::PageInfo& info,
                           std::size_t number) {
  const std::string w = convert::whole_or_zero(info.width);
  const std::string h = convert::whole_or_zero(info.height);
  // The picture covers the whole page box and comes before the text objects in the layer.
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OFD:Page xmlns:OFD=\"{}\" ID=\"Page_{}\">\n"
      "  <OFD:Area PhysicalBox=\"0 0 {} {}\" />\n"
      "  <OFD:Content>\n"
      "    <OFD:Layer ID=\"L1\" Type=\"Body\">\n"
      "      <OFD:ImageObject ID=\"IMG0\" ResourceID=\"R0\" Boundary=\"0 0 {} {}\" />\n",
      kNamespace, number, w, h, w, h);
  const auto fragments = docx::extract_text_with_positions(doc, page_index);
  for (std::size_t i = 0; i < fragments.size(); ++i) {
    out += text_object_xml(fragments[i], i, info.height);
    // Checked per fragment, so a page with huge amounts of text stops before the whole description
    // is built.
    convert::check_export_size(out.size());
  }
  out +=
      "    </OFD:Layer>\n"
      "  </OFD:Content>\n"
      "</OFD:Page>";
  return out;
}

Bytes convert_to_ofd(const Document& doc, const OfdExportOptions& options) {
  const std::size_t count = doc.collect_page_refs().size();
  if (count == 0) throw PdfError::no_pages();
  const auto span = convert::page_span(count, options.start_page, options.end_page);
  // A start after the end gives no span and therefore 0 pages: the package then holds only
  // OFD.xml, and the loop below never touches the empty `span`.
  const std::size_t pages = span ? span->last - span->first + 1 : 0;
  ooxml::ZipWriter zip(convert::kMaxExportBytes);
  add_text(zip, "OFD.xml", document_xml(doc, pages));
  RenderOptions render;
  render.dpi = options.dpi;
  render.supersample = false;
  for (std::size_t k = 1; k <= pages; ++k) {
    // Maps the package number back to the PDF: with a span of 4 to 6, k runs from 1 to 3 and index
    // from 4 to 6.
    const std::size_t index = span->first + k - 1;
    const page::PageInfo info = doc.page_info(index);
    const std::string folder = fmt::format("Doc_0/Pages/Page_{}/", k);
    add_text(zip, folder + "Page.xml", build_page_xml(doc, index, info, k));
    Bytes png;
    // Only rendering is inside the try. Errors from page_info or text extraction leave the
    // function and end the export.
    try {
      png = renderer::render_page_to_png(doc, index, render);
    } catch (const PdfError&) {
      continue;  // the page keeps its text objects, without a picture
    }
    zip.add_file(folder + "Res/Image_0.png", std::move(png));
  }
  return zip.finish();
}

}  // namespace quira::ofd

namespace quira::convert {

Bytes to_ofd(const Document& doc, const ofd::OfdExportOptions& options) {
  return error::catch_pdf("convert", [&] { return ofd::convert_to_ofd(doc, options); });
}

}  // namespace quira::convert

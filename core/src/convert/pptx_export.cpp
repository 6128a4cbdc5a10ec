#include "convert/pptx_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "convert/export_common.h"
#include "convert/positioned_text.h"
#include "convert/zip_write.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::pptx {

namespace {

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPresentationType = "application/vnd.openxmlformats-officedocument.presentationml";
// The three prefixes every PresentationML part here declares.
constexpr std::string_view kNamespaces =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"\n"
    "    xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"\n"
    "    xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";
constexpr std::string_view kEmptyTree =
    "    <p:spTree>\n"
    "      <p:nvGrpSpPr>\n        <p:cNvPr id=\"1\" name=\"\"/>\n        <p:cNvGrpSpPr/>\n        <p:nvPr/>\n"
    "      </p:nvGrpSpPr>\n      <p:grpSpPr/>\n";

std::int64_t emu(double value, std::int64_t floor) {
  return std::max(convert::saturate_to<std::int64_t>(value), floor);
}

std::string relationships(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
  std::string out = fmt::format("{}<Relationships xmlns=\"{}\">\n", kXmlHead, kPackageRelNs);
  for (const auto& [id, type, target] : entries)
    out +=
        fmt::format("  <Relationship Id=\"{}\" Type=\"{}/{}\" Target=\"{}\"/>\n", id, kRelNs, type, target);
  return out + "</Relationships>";
}

std::string content_types(std::size_t slides) {
  std::string out(kXmlHead);
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  out +=
      "  <Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  out += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  out += fmt::format(
      "  <Override PartName=\"/ppt/presentation.xml\" ContentType=\"{}.presentation.main+xml\"/>\n",
      kPresentationType);
  out += fmt::format(
      "  <Override PartName=\"/ppt/slideMasters/slideMaster1.xml\" ContentType=\"{}.slideMaster+xml\"/>\n",
      kPresentationType);
  out += fmt::format(
      "  <Override PartName=\"/ppt/slideLayouts/slideLayout1.xml\" ContentType=\"{}.slideLayout+xml\"/>\n",
      kPresentationType);
  out +=
      "  <Override PartName=\"/ppt/theme/theme1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>\n";
  for (std::size_t i = 1; i <= slides; ++i)
    out += fmt::format("  <Override PartName=\"/ppt/slides/slide{}.xml\" ContentType=\"{}.slide+xml\"/>\n", i,
                       kPresentationType);
  return out + "</Types>";
}

std::string presentation(std::size_t slides, const PptxExportOptions& o) {
  std::string out = fmt::format("{}<p:presentation {}>\n", kXmlHead, kNamespaces);
  out +=
      "  <p:sldMasterIdLst>\n    <p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>\n  </p:sldMasterIdLst>\n";
  out += "  <p:sldIdLst>\n";
  for (std::size_t i = 1; i <= slides; ++i)
    out += fmt::format("    <p:sldId id=\"{}\" r:id=\"rId{}\"/>\n", 255 + i, i + 1);
  out += "  </p:sldIdLst>\n";
  out += fmt::format("  <p:sldSz cx=\"{}\" cy=\"{}\" type=\"custom\"/>\n", o.slide_width, o.slide_height);
  out += "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n";
  return out + "</p:presentation>";
}

std::string presentation_rels(std::size_t slides) {
  std::vector<std::tuple<std::string, std::string, std::string>> entries{
      {"rId1", "slideMaster", "slideMasters/slideMaster1.xml"}};
  for (std::size_t i = 1; i <= slides; ++i)
    entries.emplace_back(fmt::format("rId{}", i + 1), "slide", fmt::format("slides/slide{}.xml", i));
  entries.emplace_back("rIdTheme", "theme", "theme/theme1.xml");
  return relationships(entries);
}

std::string slide_master() {
  std::string out = fmt::format("{}<p:sldMaster {}>\n  <p:cSld>\n{}    </p:spTree>\n  </p:cSld>\n", kXmlHead,
                                kNamespaces, kEmptyTree);
  out +=
      "  <p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
      "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
      "folHlink=\"folHlink\"/>\n";
  out +=
      "  <p:sldLayoutIdLst>\n    <p:sldLayoutId id=\"2147483649\" r:id=\"rId1\"/>\n  </p:sldLayoutIdLst>\n";
  return out + "</p:sldMaster>";
}

std::string slide_layout() {
  return fmt::format(
      "{}<p:sldLayout {} type=\"blank\" preserve=\"1\">\n  <p:cSld name=\"Blank\">\n{}    </p:spTree>\n"
      "  </p:cSld>\n  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  </p:clrMapOvr>\n</p:sldLayout>",
      kXmlHead, kNamespaces, kEmptyTree);
}

std::string theme() {
  std::string out = fmt::format(
      "{}<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "name=\"Office Theme\">\n  <a:themeElements>\n    <a:clrScheme name=\"Office\">\n",
      kXmlHead);
  out +=
      "      <a:dk1><a:srgbClr val=\"000000\"/></a:dk1>\n      <a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>\n"
      "      <a:dk2><a:srgbClr val=\"44546A\"/></a:dk2>\n      <a:lt2><a:srgbClr val=\"E7E6E6\"/></a:lt2>\n";
  const char* accents[] = {"4472C4", "ED7D31", "A5A5A5", "FFC000", "5B9BD5", "70AD47"};
  for (int i = 0; i < 6; ++i)
    out += fmt::format("      <a:accent{0}><a:srgbClr val=\"{1}\"/></a:accent{0}>\n", i + 1, accents[i]);
  out +=
      "      <a:hlink><a:srgbClr val=\"0563C1\"/></a:hlink>\n"
      "      <a:folHlink><a:srgbClr val=\"954F72\"/></a:folHlink>\n    </a:clrScheme>\n"
      "    <a:fontScheme name=\"Office\">\n"
      "      <a:majorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"\"/></a:majorFont>\n"
      "      <a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"\"/><a:cs "
      "typeface=\"\"/></a:minorFont>\n"
      "    </a:fontScheme>\n    <a:fmtScheme name=\"Office\">\n      <a:fillStyleLst>\n";
  for (int i = 0; i < 3; ++i) out += "        <a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\n";
  out += "      </a:fillStyleLst>\n      <a:lnStyleLst>\n";
  for (int w : {6350, 12700, 19050})
    out += fmt::format(
        "        <a:ln w=\"{}\"><a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:ln>\n", w);
  out += "      </a:lnStyleLst>\n      <a:effectStyleLst>\n";
  for (int i = 0; i < 3; ++i) out += "        <a:effectStyle><a:effectLst/></a:effectStyle>\n";
  out += "      </a:effectStyleLst>\n      <a:bgFillStyleLst>\n";
  for (int i = 0; i < 3; ++i) out += "        <a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\n";
  out += "      </a:bgFillStyleLst>\n    </a:fmtScheme>\n  </a:themeElements>\n";
  return out + "</a:theme>";
}

std::string slide(const std::vector<docx::TextFragment>& fragments, double width, double height,
                  const PptxExportOptions& o) {
  const double sx = static_cast<double>(o.slide_width) / (width * 12700);
  const double sy = static_cast<double>(o.slide_height) / (height * 12700);
  std::string out = fmt::format("{}<p:sld {}>\n  <p:cSld>\n{}", kXmlHead, kNamespaces, kEmptyTree);
  std::uint64_t id = 2;
  for (const docx::TextFragment& f : fragments) {
    if (f.text.empty()) continue;
    const std::int64_t x = emu(f.x * 12700 * sx, 0);
    const std::int64_t y = emu((height - f.y) * 12700 * sy, 0);
    const std::int64_t cx = emu(static_cast<double>(f.text.size()) * f.font_size * 0.5 * 12700 * sx, 100);
    const std::int64_t cy = emu(f.font_size * 1.2 * 12700 * sy, 100);
    const std::int64_t sz = convert::saturate_to<std::int64_t>(f.font_size * 100);
    out += fmt::format(
        "      <p:sp>\n        <p:nvSpPr>\n          <p:cNvPr id=\"{0}\" name=\"TextBox {0}\"/>\n"
        "          <p:cNvSpPr txBox=\"1\"/>\n          <p:nvPr/>\n        </p:nvSpPr>\n",
        id++);
    out += fmt::format(
        "        <p:spPr>\n          <a:xfrm>\n            <a:off x=\"{}\" y=\"{}\"/>\n"
        "            <a:ext cx=\"{}\" cy=\"{}\"/>\n          </a:xfrm>\n"
        "          <a:prstGeom prst=\"rect\">\n            <a:avLst/>\n          </a:prstGeom>\n"
        "          <a:noFill/>\n        </p:spPr>\n",
        x, y, cx, cy);
    out += fmt::format(
        "        <p:txBody>\n          <a:bodyPr wrap=\"none\"/>\n          <a:lstStyle/>\n"
        "          <a:p>\n            <a:r>\n              <a:rPr lang=\"en-US\" sz=\"{}\" "
        "dirty=\"0\"{}{}/>\n"
        "              <a:t>{}</a:t>\n            </a:r>\n          </a:p>\n        </p:txBody>\n"
        "      </p:sp>\n",
        sz, f.bold ? " b=\"1\"" : "", f.italic ? " i=\"1\"" : "", ooxml::xml_escape(f.text));
  }
  return out +
         "    </p:spTree>\n  </p:cSld>\n  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  "
         "</p:clrMapOvr>\n</p:sld>";
}

void add_part(ooxml::ZipWriter& zip, std::string_view name, const std::string& text) {
  zip.add_file(name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

Bytes convert_to_pptx(const Document& doc, const PptxExportOptions& options) {
  const std::size_t slides = doc.collect_page_refs().size();
  ooxml::ZipWriter zip(convert::kMaxExportBytes);
  add_part(zip, "[Content_Types].xml", content_types(slides));
  add_part(zip, "_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
  add_part(zip, "ppt/presentation.xml", presentation(slides, options));
  add_part(zip, "ppt/_rels/presentation.xml.rels", presentation_rels(slides));
  add_part(zip, "ppt/slideMasters/slideMaster1.xml", slide_master());
  add_part(zip, "ppt/slideMasters/_rels/slideMaster1.xml.rels",
           relationships({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
                          {"rId2", "theme", "../theme/theme1.xml"}}));
  add_part(zip, "ppt/slideLayouts/slideLayout1.xml", slide_layout());
  add_part(zip, "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
           relationships({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
  add_part(zip, "ppt/theme/theme1.xml", theme());
  for (std::size_t p = 0; p < slides; ++p) {
    const std::vector<docx::TextFragment> fragments = docx::extract_text_with_positions(doc, p);
    const page::PageInfo info = doc.page_info(p);
    add_part(zip, fmt::format("ppt/slides/slide{}.xml", p + 1),
             slide(fragments, info.width, info.height, options));
    add_part(zip, fmt::format("ppt/slides/_rels/slide{}.xml.rels", p + 1),
             relationships({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"}}));
  }
  return zip.finish();
}

}  // namespace quira::pptx

namespace quira::convert {

Bytes to_pptx(const Document& doc, const pptx::PptxExportOptions& options) {
  return error::catch_pdf("convert", [&] { return pptx::convert_to_pptx(doc, options); });
}

}  // namespace quira::convert

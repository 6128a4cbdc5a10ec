/*
 * Builds a PPTX package in memory: the shared parts are written first, then the pages are taken in
 * order, each giving one slide part and its relationships part. Fragments are parted into upright
 * and rotated text, ordered into lines, made into text boxes measured in points from the page's
 * top-left corner, and turned into EMU when the XML is written. The slide size is settled once
 * from the first page; a frame per page then fits pages of other shapes into it. Part names and
 * relationship ids are spelled out separately in several functions, so a change to one has to be
 * made in the others.
 */
#include "convert/pptx_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "convert/docx_writer.h"
#include "convert/export_common.h"
#include "convert/positioned_text.h"
#include "convert/reading_order.h"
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
// The shape tree is left open: the master, the layout and the slides add the closing tag
// themselves, and a slide puts its boxes before it. The root group takes id 1, so the boxes number
// from 2.
constexpr std::string_view kEmptyTree =
    "    <p:spTree>\n"
    "      <p:nvGrpSpPr>\n        <p:cNvPr id=\"1\" name=\"\"/>\n        <p:cNvGrpSpPr/>\n        <p:nvPr/>\n"
    "      </p:nvGrpSpPr>\n      <p:grpSpPr/>\n";

constexpr double kRadiansPerDegree = 0.017453292519943295;

struct SlideSize {
  std::uint64_t width = 0, height = 0;  // EMU
};

// The floor keeps an extent positive when a box has next to no width or height.
std::int64_t emu(double value, std::int64_t floor) {
  return std::max(convert::saturate_to<std::int64_t>(value), floor);
}

// Each entry is the id, the last word of the type and the target. The type is completed with the
// officeDocument prefix, and the values go in unescaped, so callers pass text that is already
// valid in an XML attribute.
std::string relationships(const std::vector<std::tuple<std::string, std::string, std::string>>& entries) {
  std::string out = fmt::format("{}<Relationships xmlns=\"{}\">\n", kXmlHead, kPackageRelNs);
  for (const auto& [id, type, target] : entries)
    out +=
        fmt::format("  <Relationship Id=\"{}\" Type=\"{}/{}\" Target=\"{}\"/>\n", id, kRelNs, type, target);
  return out + "</Relationships>";
}

// The slides need an override each, because the xml default says only application/xml and does not
// tell a reader that a part is a slide. The names must match those convert_to_pptx gives the
// parts.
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

// The slide takes the first page's aspect ratio, its longer side the
// longer side the options give.
SlideSize slide_size(const Document& doc, const PptxExportOptions& o) {
  // Without a first page there is no ratio to take, so the options' size is used as it stands,
  // without the clamp below.
  if (doc.page_count() == 0) return {o.slide_width, o.slide_height};
  const page::PageInfo info = doc.page_info(0);
  const double longest = static_cast<double>(std::max(o.slide_width, o.slide_height));
  // A side under one point is raised to one, which keeps zero out of the division. A NaN side
  // passes through std::max and is caught by the finite test.
  const double w = std::max(info.width, 1.0), h = std::max(info.height, 1.0);
  const double ratio = w / h;
  if (!std::isfinite(ratio)) return {o.slide_width, o.slide_height};
  // With the default options a 612 x 792 page has the ratio 0.7727, so cx is 9144000 x 0.7727 =
  // 7065818 and cy stays 9144000.
  const double cx = ratio >= 1 ? longest : longest * ratio;
  const double cy = ratio >= 1 ? longest / ratio : longest;
  // PowerPoint takes slides of 1 to 56 inches a side.
  constexpr double kMinSide = 914400, kMaxSide = 51206400;
  // Each side is clamped on its own, so a very long page loses its exact ratio: at 100 to 1 and
  // the default options the short side would be 91440 and becomes 914400. frame_of then centres
  // the page in the room left over.
  return {static_cast<std::uint64_t>(std::clamp(cx, kMinSide, kMaxSide)),
          static_cast<std::uint64_t>(std::clamp(cy, kMinSide, kMaxSide))};
}

std::string presentation(std::size_t slides, const SlideSize& o) {
  std::string out = fmt::format("{}<p:presentation {}>\n", kXmlHead, kNamespaces);
  out +=
      "  <p:sldMasterIdLst>\n    <p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/>\n  </p:sldMasterIdLst>\n";
  out += "  <p:sldIdLst>\n";
  // Slide ids start at 256, the lowest the format allows, and must stay below 2147483648, where
  // the range for masters and layouts begins.
  for (std::size_t i = 1; i <= slides; ++i)
    out += fmt::format("    <p:sldId id=\"{}\" r:id=\"rId{}\"/>\n", 255 + i, i + 1);
  out += "  </p:sldIdLst>\n";
  out += fmt::format("  <p:sldSz cx=\"{}\" cy=\"{}\" type=\"custom\"/>\n", o.width, o.height);
  out += "  <p:notesSz cx=\"6858000\" cy=\"9144000\"/>\n";
  return out + "</p:presentation>";
}

// Slide i gets rId(i + 1), the numbering presentation() refers to: slide 3 is rId4 in both. The
// theme's id carries no number, so it cannot collide with a slide's however many there are.
std::string presentation_rels(std::size_t slides) {
  std::vector<std::tuple<std::string, std::string, std::string>> entries{
      {"rId1", "slideMaster", "slideMasters/slideMaster1.xml"}};
  for (std::size_t i = 1; i <= slides; ++i)
    entries.emplace_back(fmt::format("rId{}", i + 1), "slide", fmt::format("slides/slide{}.xml", i));
  entries.emplace_back("rIdTheme", "theme", "theme/theme1.xml");
  return relationships(entries);
}

// The master holds no shapes, just the colour map and the layout list. Its rId1 is looked up in
// the master's own relationships part and means the layout there, while rId1 in the presentation's
// part means the master.
std::string slide_master() {
  std::string out = fmt::format("{}<p:sldMaster {}>\n  <p:cSld>\n{}    </p:spTree>\n  </p:cSld>\n", kXmlHead,
                                kNamespaces, kEmptyTree);
  out +=
      "  <p:clrMap bg1=\"lt1\" tx1=\"dk1\" bg2=\"lt2\" tx2=\"dk2\" accent1=\"accent1\" accent2=\"accent2\" "
      "accent3=\"accent3\" accent4=\"accent4\" accent5=\"accent5\" accent6=\"accent6\" hlink=\"hlink\" "
      "folHlink=\"folHlink\"/>\n";
  // Masters and layouts draw their ids from one range and may not share a value, so the layout
  // takes the number after the master's 2147483648.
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

// The runs state their own colour, so the palette here does not decide how the page's text looks;
// it fills the slots that the master's colour map names.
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
  // The schema asks for at least three entries in the fill, line, effect and background lists,
  // hence the repeated entries; a shorter list makes the theme invalid.
  for (int i = 0; i < 3; ++i) out += "        <a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>\n";
  out += "      </a:fillStyleLst>\n      <a:lnStyleLst>\n";
  // Line widths in EMU, 12700 to the point: 0.5, 1 and 1.5 points.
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

// The page scaled uniformly and centred on the slide.
struct SlideFrame {
  double scale = 1;                   // EMU per point
  double offset_x = 0, offset_y = 0;  // EMU
  double page_height = 0;             // points
};

// The smaller ratio lets the whole page fit, and the slack is halved into offsets. A 612 x 792
// page on a 9144000 x 6858000 slide gets the scale min(14941.18, 8659.09) = 8659.09, no vertical
// offset and (9144000 - 5299364) / 2 = 1922318 EMU at the left.
SlideFrame frame_of(const SlideSize& slide, double width, double height) {
  SlideFrame f;
  const double w = std::max(width, 1.0), h = std::max(height, 1.0);
  f.scale = std::min(static_cast<double>(slide.width) / w, static_cast<double>(slide.height) / h);
  f.offset_x = (static_cast<double>(slide.width) - w * f.scale) / 2;
  f.offset_y = (static_cast<double>(slide.height) - h * f.scale) / 2;
  // The height as given, without the one-point minimum, because text positions are flipped against
  // the page's own height.
  f.page_height = height;
  return f;
}

// The scale is the frame's, so the text shrinks or grows with its page. The opacity is the box's,
// so the runs of one box share it.
std::string run_xml(const docx::Run& run, double scale, double opacity) {
  // sz counts hundredths of a point and a point is 12700 EMU, so scale / 127 leads from page
  // points to sz: 12 points give 1200 at scale 12700 and 600 at scale 6350. The clamp keeps to the
  // 1 to 4000 points the format allows.
  const std::int64_t sz =
      std::clamp<std::int64_t>(convert::saturate_to<std::int64_t>(run.font_size * scale / 127), 100, 400000);
  std::string attrs = fmt::format(" lang=\"en-US\" sz=\"{}\"", sz);
  if (run.bold) attrs += " b=\"1\"";
  if (run.italic) attrs += " i=\"1\"";
  // The baseline shift is in thousandths of a percent: 30% up for script 1, 25% down for other
  // non-zero values.
  if (run.script != 0) attrs += run.script == 1 ? " baseline=\"30000\"" : " baseline=\"-25000\"";
  attrs += " dirty=\"0\"";
  std::string alpha;
  // Alpha uses the same unit, so an opacity of 0.5 becomes 50000; opaque text goes without the
  // element.
  if (opacity < 1)
    alpha = fmt::format("<a:alpha val=\"{}\"/>", convert::saturate_to<std::int64_t>(opacity * 100000));
  // The fill has to stand before the latin font, because the schema fixes the order of children in
  // a:rPr.
  std::string props =
      fmt::format("<a:solidFill><a:srgbClr val=\"{:02X}{:02X}{:02X}\">{}</a:srgbClr></a:solidFill>",
                  run.color[0], run.color[1], run.color[2], alpha);
  if (!run.font_name.empty())
    props += fmt::format("<a:latin typeface=\"{}\"/>", ooxml::xml_escape(run.font_name));
  return fmt::format(
      "            <a:r>\n              <a:rPr{}>{}</a:rPr>\n              <a:t>{}</a:t>\n            "
      "</a:r>\n",
      attrs, props, ooxml::xml_escape(run.text));
}

// The step between page geometry and XML: still in points, but with y already growing downwards.
// left and top describe the box before it is turned, since a shape rotates about its centre.
struct TextBox {
  std::vector<docx::Run> runs;
  double left = 0, top = 0, width = 0, height = 0;  // points from the page's top-left corner
  double rotation = 0;                              // degrees, clockwise
  double opacity = 1;
};

// Appends one shape to the open tree. The id must be unique on the slide.
void write_box(std::string& out, const TextBox& box, const SlideFrame& frame, std::uint64_t id) {
  // Positions get no floor, unlike the extents: text that starts left of the page or above it has
  // a negative offset to keep.
  const std::int64_t x = convert::saturate_to<std::int64_t>(frame.offset_x + box.left * frame.scale);
  const std::int64_t y = convert::saturate_to<std::int64_t>(frame.offset_y + box.top * frame.scale);
  const std::int64_t cx = emu(box.width * frame.scale, 100);
  const std::int64_t cy = emu(box.height * frame.scale, 100);
  std::string rot;
  // Turns under half a degree are left out. The rest are brought into 0 to 360 and counted in
  // 60000ths of a degree: -45 becomes 315 and is written as 18900000. The second fmod brings a
  // positive angle back under 360 after the addition.
  if (std::fabs(box.rotation) >= 0.5) {
    const double turned = std::fmod(std::fmod(box.rotation, 360.0) + 360.0, 360.0);
    rot = fmt::format(" rot=\"{}\"", convert::saturate_to<std::int64_t>(turned * 60000));
  }
  out += fmt::format(
      "      <p:sp>\n        <p:nvSpPr>\n          <p:cNvPr id=\"{0}\" name=\"TextBox {0}\"/>\n"
      "          <p:cNvSpPr txBox=\"1\"/>\n          <p:nvPr/>\n        </p:nvSpPr>\n",
      id);
  out += fmt::format(
      "        <p:spPr>\n          <a:xfrm{}>\n            <a:off x=\"{}\" y=\"{}\"/>\n"
      "            <a:ext cx=\"{}\" cy=\"{}\"/>\n          </a:xfrm>\n"
      "          <a:prstGeom prst=\"rect\">\n            <a:avLst/>\n          </a:prstGeom>\n"
      "          <a:noFill/>\n        </p:spPr>\n",
      rot, x, y, cx, cy);
  // With no wrapping and no insets the text starts at the box's own edge, and a substitute font
  // that runs wider spills past the box instead of breaking the line.
  out +=
      "        <p:txBody>\n          <a:bodyPr wrap=\"none\" lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\"/>\n"
      "          <a:lstStyle/>\n          <a:p>\n";
  for (const docx::Run& run : box.runs) out += run_xml(run, frame.scale, box.opacity);
  out += "          </a:p>\n        </p:txBody>\n      </p:sp>\n";
}

// A level line: its box starts at the line's left end, its top an ascent
// above the baseline, as wide as the line runs on the page.
// A box per piece of a line: pieces an em or more apart (a score's time
// signatures, a table's cells) keep their places instead of closing up to
// one space in the slide's font.
TextBox cell_box(const docx::LineCell& cell, const docx::LineInfo& line, double page_height) {
  TextBox box;
  // The baseline and size are the line's rather than the cell's, so the pieces of one line get the
  // same top and height and stay level even where one of them holds smaller text.
  box.runs = docx::build_runs(cell.fragments, line.y, line.size);
  box.left = cell.left;
  // Flips y and goes up by an ascent of 0.9 x size: on a 792-point page a 10-point line at y = 700
  // gets the top 792 - 700 - 9 = 83 and the height 12.
  box.top = page_height - line.y - 0.9 * line.size;
  box.width = cell.right - cell.left;
  box.height = 1.2 * line.size;
  return box;
}

// A rotated line turns about its box's centre, which goes where the line's
// middle stands on the page; a watermark keeps its colour and opacity.
TextBox rotated_box(const docx::RotatedLine& line, double page_height) {
  // These pointers lead into line.local and hold only as long as the line does.
  docx::FragmentRefs fragments;
  for (const docx::TextFragment& f : line.local) fragments.push_back(&f);
  TextBox box;
  box.runs = docx::build_runs(fragments);
  // At least one size wide, so that a very short line still has a box to turn.
  box.width = std::max(line.length, line.size);
  box.height = 1.2 * line.size;
  const double c = std::cos(line.angle * kRadiansPerDegree), s = std::sin(line.angle * kRadiansPerDegree);
  // The box reaches from 0.3 x size under the baseline to 0.9 over it, as in cell_box, so its
  // centre lies 0.3 above the baseline and half the width along it. At 90 degrees a line from
  // (100, 200), 60 wide and of size 10, has its centre at (100 - 3, 200 + 30) = (97, 230).
  const double along = box.width / 2, across = 0.3 * line.size;
  const double centre_x = line.x + along * c - across * s, centre_y = line.y + along * s + across * c;
  box.left = centre_x - box.width / 2;
  box.top = page_height - centre_y - box.height / 2;
  // Page angles run counter-clockwise and shape angles clockwise.
  box.rotation = -line.angle;
  // The first fragment's opacity stands for the whole line; rotated_lines makes each line from at
  // least one fragment, so front() is there.
  box.opacity = line.local.front().opacity;
  return box;
}

// Rotated fragments are parted off first, because rows are cut by y and a slanted line changes its
// y as it runs. Upright text goes through columns, lines and cells, so its boxes come out in
// reading order; the rotated lines follow and so lie on top. Margin line numbers are not taken out
// here.
std::vector<TextBox> page_boxes(const std::vector<docx::TextFragment>& fragments, double page_height) {
  docx::FragmentRefs upright, rotated;
  for (const docx::TextFragment& f : fragments) {
    if (f.text.empty()) continue;
    (docx::is_rotated(f) ? rotated : upright).push_back(&f);
  }
  std::vector<TextBox> boxes;
  // Taken over all the upright text, not per block, so that each column is cut into rows with the
  // same tolerance.
  const double average = docx::mean_size(upright);
  for (const docx::TextBlock& block : docx::column_blocks(upright)) {
    for (const docx::LineInfo& line : docx::build_lines(block.fragments, average)) {
      for (const docx::LineCell& cell : line.cells) {
        TextBox box = cell_box(cell, line, page_height);
        if (!box.runs.empty()) boxes.push_back(std::move(box));
      }
    }
  }
  for (const docx::RotatedLine& line : docx::rotated_lines(rotated))
    boxes.push_back(rotated_box(line, page_height));
  return boxes;
}

// A page without text still gives a slide with an empty tree, which keeps slide numbers in step
// with page numbers.
std::string slide(const std::vector<docx::TextFragment>& fragments, const SlideFrame& frame) {
  std::string out = fmt::format("{}<p:sld {}>\n  <p:cSld>\n{}", kXmlHead, kNamespaces, kEmptyTree);
  std::uint64_t id = 2;
  for (const TextBox& box : page_boxes(fragments, frame.page_height)) write_box(out, box, frame, id++);
  return out +
         "    </p:spTree>\n  </p:cSld>\n  <p:clrMapOvr>\n    <a:masterClrMapping/>\n  "
         "</p:clrMapOvr>\n</p:sld>";
}

void add_part(ooxml::ZipWriter& zip, std::string_view name, const std::string& text) {
  zip.add_file(name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// The slide count is needed up front, because the content types, the presentation and its
// relationships list the slides before those are made. Fragments are held for one page at a time,
// and an exception on a page leaves the caller with no partial package.
Bytes convert_to_pptx(const Document& doc, const PptxExportOptions& options) {
  const std::size_t slides = doc.collect_page_refs().size();
  const SlideSize size = slide_size(doc, options);
  ooxml::ZipWriter zip(convert::kMaxExportBytes);
  add_part(zip, "[Content_Types].xml", content_types(slides));
  add_part(zip, "_rels/.rels", relationships({{"rId1", "officeDocument", "ppt/presentation.xml"}}));
  add_part(zip, "ppt/presentation.xml", presentation(slides, size));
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
    // Pages count from 0 and parts from 1, so page 0 becomes slide1.xml. The name must agree with
    // content_types and presentation_rels.
    add_part(zip, fmt::format("ppt/slides/slide{}.xml", p + 1),
             slide(fragments, frame_of(size, info.width, info.height)));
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

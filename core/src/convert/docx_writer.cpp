/*
 * Writes pages of paragraphs, tables, placed boxes or pictures as a WordprocessingML package.
 * build_docx passes each page to DocxPackage::add_page, which appends XML to body_ and notes the
 * links and pictures used, while the picture bytes go into the ZIP at once. finish() must come
 * last: the relationships are complete only after the last page, and the body becomes the main
 * part there. Section properties trail the content they describe, so a page's size, margins and
 * columns are kept in the last_ members until the next page or finish() writes them. build_runs
 * prepares text beforehand by joining fragments into styled runs.
 */
#include "convert/docx_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <string_view>

#include "convert/export_common.h"
#include "convert/zip_write.h"
#include "pdf/text_string.h"

namespace quira::docx {

namespace {

using convert::fixed_or_zero;
using ooxml::xml_escape;

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kWordNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
// Serves twice: as the namespace behind the r: prefix and as the stem of each relationship's type.
// The .rels parts themselves are in kPackageRelNs.
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
// Room beyond the pictures and the body for the small parts and the ZIP
// records of a usual package; a larger one grows the archive.
constexpr std::uint64_t kPackageRoom = 64 * 1024;

// max() of sizes where a NaN takes no part.
double max_size(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

// Bytes that do not decode to a character count as no space.
bool starts_with_space(std::string_view text) {
  if (text.empty()) return false;
  const Utf8Char ch = read_utf8_char(text, 0);
  return ch.value && convert::is_white_space(*ch.value);
}

bool ends_with_space(std::string_view text) {
  if (text.empty()) return false;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte of the last character, so a
  // space of several bytes is recognized too.
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const Utf8Char ch = read_utf8_char(text, start);
  return ch.value && convert::is_white_space(*ch.value);
}

// Sizes less than half a point apart count as equal. The run keeps the size of its first fragment,
// so slow drift over many fragments cannot carry it far.
bool same_style(const Run& run, const TextFragment& f, std::uint8_t script) {
  return run.font_name == f.font_name && run.bold == f.bold && run.italic == f.italic &&
         std::fabs(run.font_size - f.font_size) < 0.5 && run.color == f.color && run.link == f.link_uri &&
         run.script == script;
}

// Superscript or subscript of a fragment on a line of `size` at `baseline`
// (NaN: no line, every fragment on its own baseline).
std::uint8_t script_of(const TextFragment& f, double baseline, double size) {
  // Written as a negation so that a NaN size also ends here. On a line of size 10 with baseline
  // 100, a fragment of size 7 at y 104 rises 4, more than 1.5, and is a superscript; at y 101 it
  // is neither.
  if (!(f.font_size <= 0.8 * size)) return 0;
  const double rise = f.y - baseline;
  if (rise > 0.15 * size) return 1;
  if (rise < -0.15 * size) return 2;
  return 0;
}

std::string content_types(bool with_png) {
  std::string out(kXmlHead);
  out += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n";
  out +=
      "  <Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n";
  out += "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n";
  if (with_png) out += "  <Default Extension=\"png\" ContentType=\"image/png\"/>\n";
  // The content type follows the part's name except for the main part, whose type is
  // "document.main".
  for (const auto& [part, type] : {std::pair{"document", "document.main"}, std::pair{"styles", "styles"},
                                   std::pair{"settings", "settings"}, std::pair{"numbering", "numbering"}})
    out += fmt::format(
        "  <Override PartName=\"/word/{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.{}+xml\"/>\n",
        part, type);
  return out + "</Types>";
}

// The root relationship is how a reader finds the main part; its target is relative to the package
// root.
std::string package_rels() {
  return fmt::format(
      "{}<Relationships xmlns=\"{}\">\n  <Relationship Id=\"rId1\" Type=\"{}/officeDocument\" "
      "Target=\"word/document.xml\"/>\n</Relationships>",
      kXmlHead, kPackageRelNs, kRelNs);
}

// The style ids here are the ones write_paragraph and emit_run_xml refer to by name; renaming one
// means changing both places. Sizes are in half-points, so 22 is 11 points.
std::string styles_xml() {
  std::string out = fmt::format("{}<w:styles xmlns:w=\"{}\">\n", kXmlHead, kWordNs);
  out +=
      "  <w:docDefaults>\n"
      "    <w:rPrDefault>\n"
      "      <w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:cs=\"Calibri\"/><w:sz w:val=\"22\"/>"
      "<w:szCs w:val=\"22\"/></w:rPr>\n"
      "    </w:rPrDefault>\n"
      "    <w:pPrDefault>\n"
      "      <w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>\n"
      "    </w:pPrDefault>\n"
      "  </w:docDefaults>\n"
      "  <w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">\n"
      "    <w:name w:val=\"Normal\"/>\n"
      "  </w:style>\n";
  for (int level = 1; level <= 3; ++level) {
    // Half-points: 24, 18 and 14 points. Styles exist for levels 1 to 3 only, so a paragraph's
    // heading_level has to stay in that range to find one.
    const int size = level == 1 ? 48 : level == 2 ? 36 : 28;
    out += fmt::format(
        "  <w:style w:type=\"paragraph\" w:styleId=\"Heading{0}\">\n"
        "    <w:name w:val=\"heading {0}\"/>\n"
        "    <w:basedOn w:val=\"Normal\"/>\n"
        "    <w:pPr><w:outlineLvl w:val=\"{1}\"/></w:pPr>\n"
        "    <w:rPr><w:b/><w:sz w:val=\"{2}\"/><w:szCs w:val=\"{2}\"/></w:rPr>\n"
        "  </w:style>\n",
        level, level - 1, size);
  }
  out +=
      "  <w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\">\n"
      "    <w:name w:val=\"List Paragraph\"/>\n"
      "    <w:basedOn w:val=\"Normal\"/>\n"
      "    <w:pPr><w:ind w:left=\"720\"/><w:contextualSpacing/></w:pPr>\n"
      "  </w:style>\n"
      "  <w:style w:type=\"character\" w:styleId=\"Hyperlink\">\n"
      "    <w:name w:val=\"Hyperlink\"/>\n"
      "    <w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr>\n"
      "  </w:style>\n";
  return out + "</w:styles>";
}

std::string settings_xml() {
  // Mode 15 keeps Word from opening the document in its compatibility mode for older formats.
  return fmt::format(
      "{}<w:settings xmlns:w=\"{}\">\n  <w:compat>\n"
      "    <w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
      "w:val=\"15\"/>\n  </w:compat>\n</w:settings>",
      kXmlHead, kWordNs);
}

// The numId values are a contract with write_paragraph, which writes list_kind straight into
// w:numId: 1 is the bullet list, 2 the decimal one. Each list defines level 0 only, the one level
// that paragraphs use.
std::string numbering_xml() {
  std::string out = fmt::format("{}<w:numbering xmlns:w=\"{}\">\n", kXmlHead, kWordNs);
  out +=
      "  <w:abstractNum w:abstractNumId=\"0\">\n"
      "    <w:multiLevelType w:val=\"hybridMultilevel\"/>\n"
      "    <w:lvl w:ilvl=\"0\">\n"
      "      <w:start w:val=\"1\"/>\n"
      "      <w:numFmt w:val=\"bullet\"/>\n"
      "      <w:lvlText w:val=\"&#x2022;\"/>\n"
      "      <w:lvlJc w:val=\"left\"/>\n"
      "      <w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>\n"
      "      <w:rPr><w:rFonts w:ascii=\"Symbol\" w:hAnsi=\"Symbol\" w:hint=\"default\"/></w:rPr>\n"
      "    </w:lvl>\n"
      "  </w:abstractNum>\n"
      "  <w:abstractNum w:abstractNumId=\"1\">\n"
      "    <w:multiLevelType w:val=\"hybridMultilevel\"/>\n"
      "    <w:lvl w:ilvl=\"0\">\n"
      "      <w:start w:val=\"1\"/>\n"
      "      <w:numFmt w:val=\"decimal\"/>\n"
      "      <w:lvlText w:val=\"%1.\"/>\n"
      "      <w:lvlJc w:val=\"left\"/>\n"
      "      <w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr>\n"
      "    </w:lvl>\n"
      "  </w:abstractNum>\n"
      "  <w:num w:numId=\"1\">\n    <w:abstractNumId w:val=\"0\"/>\n  </w:num>\n"
      "  <w:num w:numId=\"2\">\n    <w:abstractNumId w:val=\"1\"/>\n  </w:num>\n";
  return out + "</w:numbering>";
}

// URL -> "rIdLink{n}".
using LinkTable = std::map<std::string, std::string>;

// The picture ids and file names use the zero-based page index, as write_picture and add_picture
// do; the three must stay in step or a picture's reference leads nowhere.
std::string document_rels(const std::vector<std::size_t>& picture_pages, const LinkTable& links) {
  std::string out = fmt::format("{}<Relationships xmlns=\"{}\">\n", kXmlHead, kPackageRelNs);
  out += fmt::format("  <Relationship Id=\"rId1\" Type=\"{}/styles\" Target=\"styles.xml\"/>\n", kRelNs);
  out += fmt::format("  <Relationship Id=\"rId2\" Type=\"{}/settings\" Target=\"settings.xml\"/>\n", kRelNs);
  out +=
      fmt::format("  <Relationship Id=\"rId3\" Type=\"{}/numbering\" Target=\"numbering.xml\"/>\n", kRelNs);
  for (std::size_t index : picture_pages)
    out += fmt::format("  <Relationship Id=\"rIdImg{0}\" Type=\"{1}/image\" Target=\"media/page{0}.png\"/>\n",
                       index, kRelNs);
  // The table is ordered by URL, so it is turned round and sorted by id. The ids compare as text:
  // rIdLink10 comes before rIdLink2, which readers do not mind.
  std::vector<std::pair<std::string, std::string>> by_id;
  for (const auto& [url, id] : links) by_id.emplace_back(id, url);
  std::sort(by_id.begin(), by_id.end());
  for (const auto& [id, url] : by_id)
    out += fmt::format(
        "  <Relationship Id=\"{}\" Type=\"{}/hyperlink\" Target=\"{}\" TargetMode=\"External\"/>\n", id,
        kRelNs, xml_escape(url));
  return out + "</Relationships>";
}

// How one section of a page is laid: its page, margins and columns, and
// whether it goes on from the section before it on the same page.
struct SectionLayout {
  PageSize size{612, 792};
  std::optional<PageMargins> margins;
  ColumnSection columns;
  bool continuous = false;
};

// Appends the w:sectPr element for either place it may stand: inside a paragraph that ends a
// section, or last in the body. Its children follow the schema's order, so a new one has to go in
// at its proper place.
void section_properties(std::string& body, const SectionLayout& section) {
  const auto [width, height] = section.size;
  const PageMargins m = section.margins.value_or(PageMargins{});
  body += "      <w:sectPr>\n";
  if (section.continuous) body += "        <w:type w:val=\"continuous\"/>\n";
  body += fmt::format("        <w:pgSz w:w=\"{}\" w:h=\"{}\"{}/>\n", twips(width), twips(height),
                      width > height ? " w:orient=\"landscape\"" : "");
  // The header and footer distances are half the margin but at most 36 points: a top margin of 72
  // gives 36, or 720 twips, and one of 40 gives 20, or 400 twips.
  body += fmt::format(
      "        <w:pgMar w:top=\"{}\" w:right=\"{}\" w:bottom=\"{}\" w:left=\"{}\" w:header=\"{}\" "
      "w:footer=\"{}\" w:gutter=\"0\"/>\n",
      twips(m.top), twips(m.right), twips(m.bottom), twips(m.left), twips(std::min(m.top / 2, 36.0)),
      twips(std::min(m.bottom / 2, 36.0)));
  if (section.columns.columns > 1)
    body += fmt::format("        <w:cols w:num=\"{}\" w:space=\"{}\"/>\n", section.columns.columns,
                        twips(section.columns.gutter));
  else
    body += "        <w:cols w:space=\"720\"/>\n";
  body +=
      "        <w:docGrid w:linePitch=\"360\"/>\n"
      "      </w:sectPr>\n";
}

// A safe link gets its id where it first appears.
void write_paragraph(std::string& body, const Paragraph& p, LinkTable& links, bool with_fonts) {
  body += "    <w:p>\n";
  std::string props;
  // A paragraph has one style, so a heading that is also marked as a list item is written as a
  // heading without a number. The properties that follow keep the schema's order: style,
  // numbering, spacing, indent, alignment.
  if (p.is_heading) {
    props += fmt::format("<w:pStyle w:val=\"Heading{}\"/>", p.heading_level);
  } else if (p.list_kind != 0) {
    props += fmt::format(
        "<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"{}\"/>"
        "</w:numPr>",
        p.list_kind);
  }
  // Both values are already in twips. An exact line rule keeps Word from stretching lines to its
  // own font height.
  if (p.space_before > 0 || p.line_pitch > 0) {
    props += "<w:spacing";
    if (p.space_before > 0) props += fmt::format(" w:before=\"{}\"", p.space_before);
    if (p.line_pitch > 0) props += fmt::format(" w:line=\"{}\" w:lineRule=\"exact\"", p.line_pitch);
    props += "/>";
  }
  if (p.indent_left > 0 || p.first_line != 0) {
    // A negative left indent is written as 0, while a negative first line becomes a positive
    // w:hanging: -360 gives w:hanging="360". For list items these values override the indent of
    // the numbering level.
    props += fmt::format("<w:ind w:left=\"{}\"", std::max<std::int64_t>(p.indent_left, 0));
    if (p.first_line > 0) props += fmt::format(" w:firstLine=\"{}\"", p.first_line);
    if (p.first_line < 0) props += fmt::format(" w:hanging=\"{}\"", -p.first_line);
    props += "/>";
  }
  if (p.alignment == 1)
    props += "<w:jc w:val=\"center\"/>";
  else if (p.alignment != 0)
    props += "<w:jc w:val=\"right\"/>";
  if (!props.empty()) body += "      <w:pPr>" + props + "</w:pPr>\n";
  for (std::size_t i = 0; i < p.runs.size();) {
    const Run& run = p.runs[i];
    if (!run.link) {
      emit_run_xml(body, run, p.is_heading, with_fonts, false);
      ++i;
      continue;
    }
    // Neighbouring runs with the same link go into one hyperlink element, so a link that changes
    // style midway stays one link.
    std::size_t end = i + 1;
    while (end < p.runs.size() && p.runs[end].link == run.link) ++end;
    // The id is formed before the insertion, so the first link gets rIdLink1. A URL seen again
    // keeps its id and needs no second relationship.
    if (is_safe_link(*run.link) && !links.count(*run.link))
      links.emplace(*run.link, fmt::format("rIdLink{}", links.size() + 1));
    // A link that is_safe_link refused is not in the table; its runs are then written as plain
    // text without the hyperlink style.
    const auto id = links.find(*run.link);
    const bool linked = id != links.end();
    if (linked) body += fmt::format("      <w:hyperlink r:id=\"{}\" w:history=\"1\">\n", id->second);
    for (; i < end; ++i) emit_run_xml(body, p.runs[i], p.is_heading, with_fonts, linked);
    if (linked) body += "      </w:hyperlink>\n";
  }
  body += "    </w:p>\n";
}

void write_table(std::string& body, const Table& t, bool with_fonts) {
  body +=
      "    <w:tbl>\n      <w:tblPr>\n        <w:tblW w:w=\"0\" w:type=\"auto\"/>\n        <w:tblBorders>\n";
  // Border sizes are in eighths of a point, so 4 is a half-point line.
  const char* border = t.bordered ? "w:val=\"single\" w:sz=\"4\"" : "w:val=\"none\" w:sz=\"0\"";
  for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
    body += fmt::format("          <w:{} {} w:space=\"0\" w:color=\"auto\"/>\n", side, border);
  body +=
      "        </w:tblBorders>\n        <w:tblLayout w:type=\"fixed\"/>\n      </w:tblPr>\n      "
      "<w:tblGrid>\n";
  for (std::int64_t w : t.column_widths) body += fmt::format("        <w:gridCol w:w=\"{}\"/>\n", w);
  body += "      </w:tblGrid>\n";
  for (const auto& row : t.rows) {
    body += "      <w:tr>\n";
    for (std::size_t c = 0; c < row.size(); ++c) {
      // A cell beyond the known columns gets width 0 instead of reading past the list.
      const std::int64_t width = c < t.column_widths.size() ? t.column_widths[c] : 0;
      body += fmt::format("        <w:tc>\n          <w:tcPr><w:tcW w:w=\"{}\" w:type=\"dxa\"/></w:tcPr>\n",
                          width);
      if (row[c].runs.empty()) {
        // A table cell must hold at least one paragraph, or Word reports the file as damaged.
        body += "          <w:p/>\n";
      } else {
        body += "          <w:p>\n";
        // Cell text is written without hyperlink elements; a run's link is ignored here.
        for (const Run& run : row[c].runs) emit_run_xml(body, run, false, with_fonts, false);
        body += "          </w:p>\n";
      }
      body += "        </w:tc>\n";
    }
    body += "      </w:tr>\n";
  }
  // The empty paragraph separates this table from one right after it, which Word would otherwise
  // merge with it.
  body += "    </w:tbl>\n    <w:p/>\n";
}

// Boxes of a page beside its flow are placed from the page's corner, not
// from the margins that the flow's text block sets.
void write_shapes(std::string& body, const std::vector<PositionedShape>& shapes, bool with_fonts,
                  bool from_page_corner) {
  // One paragraph carries all the boxes, each in a run of its own. They are positioned absolutely,
  // so the paragraph itself only anchors them in the flow.
  body += "    <w:p>\n";
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const PositionedShape& s = shapes[i];
    // The z-index rises with the position in the list, so later boxes lie above earlier ones.
    std::string style =
        fmt::format("position:absolute;margin-left:{}pt;margin-top:{}pt;width:{}pt;height:{}pt;z-index:{}",
                    fixed_or_zero(s.left, 2), fixed_or_zero(s.top, 2), fixed_or_zero(s.width, 2),
                    fixed_or_zero(s.height, 2), i + 1);
    if (from_page_corner)
      style += ";mso-position-horizontal-relative:page;mso-position-vertical-relative:page";
    // A tilt of less than half a degree is left out and the box is set straight.
    if (std::fabs(s.rotation) >= 0.5) style += ";rotation:" + fixed_or_zero(s.rotation, 1);
    body += "      <w:r>\n        <w:pict>\n";
    body += fmt::format(
        "          <v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" id=\"_x0000_s{}\" style=\"{}\" "
        "stroked=\"f\" filled=\"f\">\n",
        1024 + i, style);
    // The zero inset makes the text start at the box's edge; Word's default inset would shift it.
    body +=
        "            <v:textbox inset=\"0,0,0,0\">\n              <w:txbxContent>\n                <w:p>\n";
    for (const Run& run : s.runs) emit_run_xml(body, run, false, with_fonts, false);
    body +=
        "                </w:p>\n              </w:txbxContent>\n            </v:textbox>\n          "
        "</v:shape>\n"
        "        </w:pict>\n      </w:r>\n";
  }
  body += "    </w:p>\n";
}

void write_picture(std::string& body, const PageImage& image, std::size_t index) {
  // Leaves 72 points on each side and scales by the tighter direction, which keeps the
  // proportions. A page of 612 by 792 has room for 468 by 648, so the factor is 468 / 612, about
  // 0.765, and the width becomes 468 points, or 5943600 units at 12700 to the point.
  const double room_x = std::max(image.width - 144, 72.0), room_y = std::max(image.height - 144, 72.0);
  const double scale = std::min(room_x / image.width, room_y / image.height);
  const std::int64_t cx = convert::saturate_to<std::int64_t>(image.width * scale * 12700);
  const std::int64_t cy = convert::saturate_to<std::int64_t>(image.height * scale * 12700);
  // The drawing ids and names count from 1, while the relationship id below uses the zero-based
  // index.
  const std::size_t number = index + 1;
  body += "    <w:p>\n      <w:r>\n        <w:drawing>\n";
  body +=
      "          <wp:inline "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">\n";
  body += fmt::format("            <wp:extent cx=\"{}\" cy=\"{}\"/>\n", cx, cy);
  body += fmt::format("            <wp:docPr id=\"{0}\" name=\"Page {0}\"/>\n", number);
  body +=
      "            <a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">\n"
      "              <a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
      "                <pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
      "                  <pic:nvPicPr>\n";
  body += fmt::format("                    <pic:cNvPr id=\"{0}\" name=\"Page {0}\"/>\n", number);
  body +=
      "                    <pic:cNvPicPr/>\n                  </pic:nvPicPr>\n                  "
      "<pic:blipFill>\n";
  body += fmt::format("                    <a:blip xmlns:r=\"{}\" r:embed=\"rIdImg{}\"/>\n", kRelNs, index);
  body +=
      "                    <a:stretch>\n                      <a:fillRect/>\n                    "
      "</a:stretch>\n"
      "                  </pic:blipFill>\n                  <pic:spPr>\n                    <a:xfrm>\n"
      "                      <a:off x=\"0\" y=\"0\"/>\n";
  body += fmt::format("                      <a:ext cx=\"{}\" cy=\"{}\"/>\n", cx, cy);
  body +=
      "                    </a:xfrm>\n                    <a:prstGeom prst=\"rect\">\n"
      "                      <a:avLst/>\n                    </a:prstGeom>\n                  </pic:spPr>\n"
      "                </pic:pic>\n              </a:graphicData>\n            </a:graphic>\n"
      "          </wp:inline>\n        </w:drawing>\n      </w:r>\n    </w:p>\n";
}

void add_part(ooxml::ZipWriter& zip, std::string_view name, const std::string& text) {
  zip.add_file(name, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

// A twip is a twentieth of a point, so 612 points give 12240. Casting a double outside the
// integer's range directly would be undefined, hence saturate_to.
std::int64_t twips(double points) { return convert::saturate_to<std::int64_t>(points * 20); }

bool is_safe_link(std::string_view uri) {
  auto has_scheme = [&](std::string_view scheme) {
    if (uri.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = uri[i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != scheme[i]) return false;
    }
    return true;
  };
  return has_scheme("http://") || has_scheme("https://") || has_scheme("mailto:");
}

std::vector<Run> build_runs(const std::vector<const TextFragment*>& fragments) {
  // NaN for the line's size switches off the superscript test, as every comparison with it fails.
  return build_runs(fragments, std::nan(""), std::nan(""));
}

// Fragments must come in reading order from left to right, since each gap is measured from the
// right edge of the one before. Fragments of equal style are joined into one run, and a space is
// added where the gap is wide enough and neither side has one. A baseline and size of the line let
// small, shifted fragments become scripts.
std::vector<Run> build_runs(const std::vector<const TextFragment*>& fragments, double baseline, double size) {
  std::vector<Run> runs;
  double previous_right = 0, previous_size = 0;
  bool first = true;
  for (const TextFragment* f : fragments) {
    bool small_gap = true;
    if (!first) {
      // The gap allowed is 0.168 of the larger neighbouring size, taken as at least 1: at size 12
      // about 2 points. A fragment starting 3 points after the last one gets a space, one starting
      // 1 point after or overlapping it does not.
      const double threshold = max_size(max_size(f->font_size, previous_size), 1.0) * 0.28 * 0.6;
      small_gap = f->x - previous_right <= threshold;
    }
    first = false;
    previous_right = f->x + derived_width(*f);
    previous_size = f->font_size;
    const std::uint8_t script = script_of(*f, baseline, size);
    const bool need_space =
        !small_gap && (runs.empty() || (!ends_with_space(runs.back().text) && !starts_with_space(f->text)));
    if (!runs.empty() && same_style(runs.back(), *f, script)) {
      if (need_space) runs.back().text += ' ';
      runs.back().text += f->text;
      continue;
    }
    // The space goes to the end of the earlier run, so the new run starts with its own text.
    if (!runs.empty() && need_space) runs.back().text += ' ';
    runs.push_back({f->text, f->font_name, f->link_uri, f->font_size, f->bold, f->italic, f->color, script});
  }
  return runs;
}

// The same test as same_style, between two finished runs; a change to one belongs in the other, or
// runs that build_runs would join compare as different.
bool same_run_style(const Run& a, const Run& b) {
  return a.font_name == b.font_name && a.bold == b.bold && a.italic == b.italic &&
         std::fabs(a.font_size - b.font_size) < 0.5 && a.color == b.color && a.link == b.link &&
         a.script == b.script;
}

namespace {

// Changes ASCII letters only, whatever the locale, and leaves other bytes as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains_any(std::string_view name, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return name.find(part) != std::string_view::npos; });
}

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; });
}

// Expects text that is already escaped and about to stand inside a w:t element: each soft hyphen
// closes that element, puts in w:softHyphen and opens a new one. Escaping afterwards would turn
// this markup into visible text.
std::string with_soft_hyphens(std::string text) {
  constexpr std::string_view kElement = "</w:t><w:softHyphen/><w:t xml:space=\"preserve\">";
  for (std::size_t at = text.find(kSoftHyphen); at != std::string::npos;
       at = text.find(kSoftHyphen, at + kElement.size()))
    text.replace(at, kSoftHyphen.size(), kElement);
  return text;
}

}  // namespace

std::string word_font_family(std::string_view pdf_name) {
  const std::string name = ascii_lower(pdf_name);
  // Computer Modern, Latin Modern and the EC fonts by their short names (cmr10, sfbx1200).
  const bool tex_short = starts_with_any(name, {"cm", "lm", "sf", "ec"}) && !name.empty() &&
                         name.back() >= '0' && name.back() <= '9';
  // The order of the tests matters. "cmtt10" and "cmss10" also fit the short TeX pattern, and
  // "TeXGyreHeros" also holds "texgyre", so the fixed-width and sans-serif names must be tried
  // before the serif ones.
  if (contains_any(name, {"mono", "courier", "typewriter", "inconsolata", "cmtt", "txtt", "lmtt", "sftt",
                          "nimbusmon", "cursor"}))
    return "Courier New";
  if (contains_any(name,
                   {"heros", "helvet", "arial", "nimbussan", "cmss", "lmss", "sfss", "txss", "biolinum"}))
    return "Arial";
  if (tex_short || contains_any(name, {"termes", "times", "nimbusrom", "roman", "pagella", "palatin",
                                       "schola", "bonum", "charter", "utopia", "libertine", "stix", "newtx",
                                       "minion", "garamond", "texgyre"}))
    return "Times New Roman";
  // An unknown name passes through in its original spelling, leaving any substitution to the
  // program that opens the file.
  return std::string(pdf_name);
}

void emit_run_xml(std::string& body, const Run& run, bool is_heading, bool with_fonts, bool in_hyperlink) {
  // Properties in the schema's order, which strict readers insist on.
  std::string props;
  if (in_hyperlink) props += "<w:rStyle w:val=\"Hyperlink\"/>";
  if (with_fonts && !run.font_name.empty()) {
    const std::string name = xml_escape(word_font_family(run.font_name));
    props += fmt::format("<w:rFonts w:ascii=\"{0}\" w:hAnsi=\"{0}\" w:cs=\"{0}\"/>", name);
  }
  // Heading text gets its bold from the style, so only other text states it here.
  if (run.bold && !is_heading) props += "<w:b/><w:bCs/>";
  // The heading styles are bold; a heading set in a regular weight keeps it,
  // and the width its lines take on the page.
  if (!run.bold && is_heading) props += "<w:b w:val=\"0\"/><w:bCs w:val=\"0\"/>";
  if (run.italic) props += "<w:i/><w:iCs/>";
  // Black is left out as the default, and text in a link takes its colour from the Hyperlink
  // style; a colour written here would override that.
  if (!in_hyperlink && (run.color[0] != 0 || run.color[1] != 0 || run.color[2] != 0))
    props += fmt::format("<w:color w:val=\"{:02X}{:02X}{:02X}\"/>", run.color[0], run.color[1], run.color[2]);
  // Word counts font sizes in half-points: 10.5 points are written as 21.
  const std::int64_t half_points = convert::saturate_to<std::int64_t>(run.font_size * 2);
  props += fmt::format("<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>", half_points);
  if (run.script != 0)
    props += fmt::format("<w:vertAlign w:val=\"{}\"/>", run.script == 1 ? "superscript" : "subscript");
  body += "      <w:r>\n        <w:rPr>" + props + "</w:rPr>\n";
  // Without xml:space="preserve" the spaces that build_runs puts at the end of a run would be lost
  // and words would run together.
  body += "        <w:t xml:space=\"preserve\">" + with_soft_hyphens(xml_escape(run.text)) +
          "</w:t>\n      </w:r>\n";
}

// expected_pages only feeds the reservation made with the first picture; the number of pages added
// may differ from it.
DocxPackage::DocxPackage(bool with_fonts, std::size_t expected_pages)
    : with_fonts_(with_fonts), expected_pages_(expected_pages), zip_(convert::kMaxExportBytes) {}

namespace {

// A section's properties close it, in a paragraph of their own.
void close_section(std::string& body, const SectionLayout& section) {
  // Section properties inside a paragraph apply to everything since the previous section's end, up
  // to and including this paragraph.
  body += "    <w:p>\n      <w:pPr>\n";
  section_properties(body, section);
  body += "      </w:pPr>\n    </w:p>\n";
}

}  // namespace

void DocxPackage::add_page(PageContent page, const PageSize& size) {
  // The page before is closed only now, because the last section of a document must not end in a
  // paragraph like this: finish() writes its properties straight into the body. Closing it also
  // starts the new page.
  if (page_count_ > 0) close_section(body_, {last_size_, last_margins_, last_section_, last_continuous_});
  const auto* blocks = std::get_if<BlocksPage>(&page);
  const std::optional<PageMargins> margins = blocks ? blocks->margins : std::nullopt;
  ColumnSection section;
  bool continuous = false;
  if (auto* picture = std::get_if<PageImage>(&page)) {
    // page_count_ is still the zero-based index of this page here and in add_picture; it may be
    // raised only after both have used it.
    write_picture(body_, *picture, page_count_);
    picture_pages_.push_back(page_count_);
    add_picture(std::move(picture->png));
  } else if (blocks) {
    if (!blocks->shapes.empty()) write_shapes(body_, blocks->shapes, with_fonts_, true);
    std::size_t next_section = 0;
    for (std::size_t b = 0; b < blocks->blocks.size(); ++b) {
      // Sections that begin here; one that would hold no block is passed by.
      for (; next_section < blocks->sections.size() && blocks->sections[next_section].first_block <= b;
           ++next_section) {
        const ColumnSection& starting = blocks->sections[next_section];
        // Only a change in the number of columns needs a section break. If block 3 starts two
        // columns after a single one, the single-column section is closed before block 3 is
        // written, and the new one continues on the same page. At block 0 nothing has been written
        // yet, so the layout is simply taken over.
        if (b > 0 && starting.columns != section.columns) {
          close_section(body_, {size, margins, section, continuous});
          continuous = true;
        }
        section = starting;
      }
      const Block& block = blocks->blocks[b];
      if (const auto* p = std::get_if<Paragraph>(&block))
        write_paragraph(body_, *p, links_, with_fonts_);
      else
        write_table(body_, std::get<Table>(block), with_fonts_);
    }
  } else {
    write_shapes(body_, std::get<ShapesPage>(page).shapes, with_fonts_, false);
  }
  // Kept for the next add_page or for finish(), which write the properties of this page's last
  // section.
  last_margins_ = margins;
  last_section_ = section;
  last_continuous_ = continuous;
  ++page_count_;
  last_size_ = size;
  // The body grows in memory until finish(), so its size is checked after each page and not only
  // at the end.
  convert::check_export_size(body_.size());
}

// The content types name the picture type only when there are pictures, so
// they wait for the first picture or for the end.
void DocxPackage::start_package(bool with_png) {
  add_part(zip_, "[Content_Types].xml", content_types(with_png));
  add_part(zip_, "_rels/.rels", package_rels());
  started_ = true;
}

void DocxPackage::add_picture(Bytes&& png) {
  // The first picture opens the package, since only now is it known that the content types must
  // list PNG.
  if (!started_) {
    start_package(true);
    // The pages to come taken to be pictures of about this size, with a
    // margin: the archive is then not moved as they come in. Room reserved
    // and never written costs address space, not memory.
    const std::uint64_t pages_left = expected_pages_ > page_count_ ? expected_pages_ - page_count_ : 1;
    // With 10 pages expected and a first picture of 400,000 bytes on the third, 8 times 500,000
    // bytes are reserved, plus the body so far and kPackageRoom.
    zip_.reserve(pages_left * (png.size() + png.size() / 4) + body_.size() + kPackageRoom);
  }
  zip_.add_file(fmt::format("word/media/page{}.png", page_count_), std::move(png));
}

// Call it once, after the last page: it consumes body_ and closes the archive.
Bytes DocxPackage::finish() {
  // A document without pictures has not been opened yet, and its content types then leave PNG out.
  if (!started_) start_package(false);
  add_part(zip_, "word/_rels/document.xml.rels", document_rels(picture_pages_, links_));
  add_part(zip_, "word/styles.xml", styles_xml());
  add_part(zip_, "word/settings.xml", settings_xml());
  add_part(zip_, "word/numbering.xml", numbering_xml());
  section_properties(body_, {last_size_, last_margins_, last_section_, last_continuous_});
  const std::string document = fmt::format(
      "{}<w:document xmlns:w=\"{}\" xmlns:r=\"{}\">\n  <w:body>\n{}  </w:body>\n"
      "</w:document>",
      kXmlHead, kWordNs, kRelNs, body_);
  // Swapping with an empty string gives the memory back, which clear() need not do; the body now
  // lives on in document, and holding both while zipping would double the cost.
  std::string().swap(body_);
  add_part(zip_, "word/document.xml", document);
  return zip_.finish();
}

Bytes build_docx(std::vector<PageContent> pages, const std::vector<PageSize>& page_sizes, bool with_fonts) {
  DocxPackage package(with_fonts, pages.size());
  // Pages are moved in one by one, so picture bytes are handed on instead of copied. A page
  // without a size of its own is taken as Letter.
  for (std::size_t i = 0; i < pages.size(); ++i)
    package.add_page(std::move(pages[i]), i < page_sizes.size() ? page_sizes[i] : PageSize{612, 792});
  return package.finish();
}

}  // namespace quira::docx

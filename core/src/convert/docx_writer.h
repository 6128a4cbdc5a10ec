// The DOCX package writer: the block model of the layout analysis (flowing
// paragraphs and tables, positioned text boxes, page pictures) written as
// WordprocessingML through the ZIP writer, with the styles, numbering and
// relationships it needs. Also the run merging the layout analysis uses.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "convert/positioned_text.h"
#include "convert/zip_write.h"
#include "pdf/object.h"

namespace quira::docx {

// Points to twentieths of a point, saturated.
std::int64_t twips(double points);

struct Run {
  std::string text;
  std::string font_name;
  std::optional<std::string> link;
  double font_size = 11;
  bool bold = false;
  bool italic = false;
  std::array<std::uint8_t, 3> color{0, 0, 0};
  std::uint8_t script = 0;  // 0 baseline, 1 superscript, 2 subscript
};

struct Paragraph {
  std::vector<Run> runs;
  std::int64_t indent_left = 0;   // twentieths of a point
  std::int64_t first_line = 0;    // first line's indent past indent_left; negative hangs
  std::int64_t space_before = 0;  // twentieths of a point
  std::int64_t line_pitch = 0;    // twentieths of a point, baseline to baseline; 0: the font's own
  bool is_heading = false;
  std::uint8_t heading_level = 0;
  std::uint8_t alignment = 0;  // 0 left, 1 centred, other right
  std::uint8_t list_kind = 0;  // 0 none, 1 bullets, 2 numbers
};

struct TableCell {
  std::vector<Run> runs;
};

struct Table {
  std::vector<std::int64_t> column_widths;  // twentieths of a point
  std::vector<std::vector<TableCell>> rows;
  bool bordered = false;
};

using Block = std::variant<Paragraph, Table>;

struct PositionedShape {
  std::vector<Run> runs;
  double left = 0, top = 0, width = 0, height = 0;  // points from the top-left corner
  double rotation = 0;                              // degrees
};

struct PageImage {
  Bytes png;
  double width = 0, height = 0;  // points
};

struct PageMargins {
  double top = 72, right = 72, bottom = 72, left = 72;  // points
};

// The blocks from `first_block` on (to the next section) set in columns.
struct ColumnSection {
  std::size_t first_block = 0;
  std::size_t columns = 1;
  double gutter = 0;  // points between columns
};

struct BlocksPage {
  std::vector<Block> blocks;
  // Where the number of columns changes down the page; none: one column.
  std::vector<ColumnSection> sections;
  // Boxes placed on the page beside the flow (rotated lines of a watermark).
  std::vector<PositionedShape> shapes;
  std::optional<PageMargins> margins;  // none: an inch all round
};
struct ShapesPage {
  std::vector<PositionedShape> shapes;
};
using PageContent = std::variant<BlocksPage, ShapesPage, PageImage>;

using PageSize = std::pair<double, double>;  // width, height in points

// Only these schemes become clickable links; any other target stays text.
bool is_safe_link(std::string_view uri);

// A line's fragments in reading order merged into styled runs.
std::vector<Run> build_runs(const std::vector<const TextFragment*>& fragments);
// The same for a line whose main text stands at `baseline` in `size`:
// smaller fragments above or below it become superscripts or subscripts.
std::vector<Run> build_runs(const std::vector<const TextFragment*>& fragments, double baseline, double size);
bool same_run_style(const Run& a, const Run& b);
// U+00AD in a run's text: written as the word processor's optional hyphen.
inline constexpr std::string_view kSoftHyphen = "\xC2\xAD";
// The family a word processor sets a PDF font's text in: a TeX or other
// embedded face a reader will not have becomes the common family of its
// kind (Times New Roman, Arial, Courier New), whose widths are close to
// the original's; any other name is kept.
std::string word_font_family(std::string_view pdf_name);
void emit_run_xml(std::string& body, const Run& run, bool is_heading, bool with_fonts, bool in_hyperlink);

// A package written page by page: a page's picture goes into the archive as
// the page is added and is released there, so a scanned document never
// holds all its pictures at once. The body text is kept until finish.
class DocxPackage {
 public:
  // `expected_pages` sizes the archive once the first picture is known; a
  // hint, never a limit.
  DocxPackage(bool with_fonts, std::size_t expected_pages);
  // Pages in document order, each with its media size.
  void add_page(PageContent page, const PageSize& size);
  // The package; nothing may be added afterwards.
  Bytes finish();

 private:
  void start_package(bool with_png);
  void add_picture(Bytes&& png);

  bool with_fonts_;
  std::size_t expected_pages_;
  bool started_ = false;  // the content types and package relationships written
  std::size_t page_count_ = 0;
  PageSize last_size_{612, 792};
  std::optional<PageMargins> last_margins_;
  ColumnSection last_section_;    // the columns of the section left open
  bool last_continuous_ = false;  // that section goes on from the one before it on its page
  std::vector<std::size_t> picture_pages_;
  std::map<std::string, std::string> links_;  // URL -> "rIdLink{n}", n in order of first appearance
  std::string body_;
  ooxml::ZipWriter zip_;
};

// The package of pages held all at once, page i with page_sizes[i] (US
// Letter where there is none).
Bytes build_docx(std::vector<PageContent> pages, const std::vector<PageSize>& page_sizes, bool with_fonts);

}  // namespace quira::docx

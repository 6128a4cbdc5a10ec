/*
 * Turns the bytes of a DOCX package into a PDF document. The numbering and style parts are scanned
 * first into lookup tables; then one pass over the main part feeds each XML token to a walker that
 * builds paragraphs and tables, and the resulting blocks go to the layout together with the
 * numbering. The style table must be ready before the walk, because a paragraph with no list
 * number of its own takes one from its style as it closes. Values that cannot be read are mostly
 * treated as absent, so a bad attribute does not stop the import.
 */
#include "convert/docx_to_pdf.h"

#include <charconv>
#include <cmath>

#include "convert/docx_typeset.h"
#include "convert/import_text.h"
#include "convert/xml_scan.h"
#include "convert/zip_read.h"
#include "pdf/error.h"

namespace quira::convert::docx {

namespace {

using xml::TokenKind;

// Elements are matched without their namespace prefix ("w:p" gives "p"), while attributes are
// looked up by their full "w:" name.
std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Absent, unparsable and too large values all give nullopt, so callers need a single check; the
// bound keeps the cast from wrapping.
std::optional<std::uint32_t> read_u32(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto n = import_text::parse_unsigned(*value, true);
  if (!n || *n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint8_t> read_u8(const std::optional<std::string>& value) {
  auto n = read_u32(value);
  if (!n || *n > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*n);
}

// The whole string has to be a number: "12pt" leaves characters over and gives nullopt. from_chars
// takes no leading plus sign, hence the skip, but it does accept "inf" and "nan", so callers must
// check the range or finiteness themselves.
std::optional<double> read_number(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  double out = 0;
  const char* begin = value->data();
  const char* end = begin + value->size();
  if (*begin == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, out);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

// A missing attribute is not off: a bare <w:b/> turns bold on.
bool is_off(const std::optional<std::string>& value) {
  return value && (*value == "0" || *value == "off" || *value == "none" || *value == "false");
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly six hex digits, scaled to 0..1: "FF8000" gives 1.0, 128/255 (about 0.502) and 0.
// Anything else, such as "auto", gives nullopt, which leaves the run without a colour of its own.
std::optional<std::array<double, 3>> read_color(const std::string& value) {
  if (value.size() != 6) return std::nullopt;
  std::array<double, 3> rgb{};
  for (int i = 0; i < 3; ++i) {
    const int hi = hex_digit(value[2 * i]), lo = hex_digit(value[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    rgb[i] = (hi * 16 + lo) / 255.0;
  }
  return rgb;
}

// Level 0 is the title, matched in any case; "Heading" is matched as written and its number may
// follow a space, so "Heading 2" gives 2 and "Heading7" gives nullopt.
std::optional<std::uint8_t> heading_level(const std::string& style) {
  std::string lower = style;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "title") return 0;
  if (!style.starts_with("Heading")) return std::nullopt;
  auto level = read_u8(std::string(import_text::trim_white_space(std::string_view(style).substr(7))));
  if (level && *level >= 1 && *level <= 6) return level;
  return std::nullopt;
}

// One open table: finished rows, the row being filled and the cell being filled. Content moves up
// a step as each tc and tr closes.
struct TableBuilder {
  std::vector<Row> rows;
  Row row;
  Cell cell;
};

std::string para_text(const Para& p) {
  std::string text;
  for (const Run& r : p.runs) text += r.text;
  return text;
}

// The walk over the main part: one pass, no recursion; nesting lives in
// explicit stacks with bounded depth.
class Walker {
 public:
  explicit Walker(const StyleNumberings& styles) : styles_(styles) {}
  void start(const xml::Token& t);
  void end(std::string_view name);
  // Text counts only inside a t element of an open run, so the white space between elements is
  // dropped.
  void text(const xml::Token& t) {
    if (in_text_ && run_ && !t.text.empty()) run_->text += xml::token_text(t);
  }
  std::vector<Block> take() { return std::move(blocks_); }

 private:
  // A finished paragraph goes to the cell of the innermost open table, or to the top level when no
  // table is open.
  void push_para(Para p) {
    if (!tables_.empty()) {
      tables_.back().cell.push_back(std::move(p));
    } else {
      blocks_.emplace_back(std::move(p));
    }
  }
  void close_table();

  std::optional<Run> run_;
  Para para_;  // the open paragraph when has_para_
  bool has_para_ = false;
  // Paragraphs whose run holds a text box: resumed when the box's paragraph ends.
  std::vector<std::pair<Para, std::optional<Run>>> suspended_;
  std::vector<TableBuilder> tables_;
  std::size_t flattened_tables_ = 0;  // open tables past the nesting bound
  std::size_t fallback_depth_ = 0;    // inside mc:Fallback, a copy of mc:Choice
  std::vector<Block> blocks_;
  bool in_text_ = false, in_ppr_ = false, in_numpr_ = false;
  // Held by reference: the map must outlive the walker.
  const StyleNumberings& styles_;
};

void Walker::start(const xml::Token& t) {
  const std::string_view name = local_name(t.name);
  const bool closed = t.kind == TokenKind::Empty;
  if (fallback_depth_ > 0) {
    if (name == "Fallback" && !closed) ++fallback_depth_;
    return;
  }
  // Reads the attribute only when called, since many elements have no use for it.
  auto val = [&] { return xml::attribute(t.attributes, "w:val"); };
  if (name == "Fallback" && !closed) {
    ++fallback_depth_;
  } else if (name == "p") {
    // An empty element has no closing token to file it, so the blank paragraph is pushed here.
    if (closed) {
      push_para(Para{});
      return;
    }
    if (has_para_ && suspended_.size() < kMaxDocxTableNesting) {
      // A paragraph inside a run (a text box): what the outer one read so
      // far is filed first, and it resumes after the box.
      Para before = para_;
      // Only the runs are cleared: alignment, heading, indent and list settings stay, so the
      // resumed part looks like the first. Text already read in the still open run is not filed
      // yet and comes out after the box.
      para_.runs.clear();
      if (!before.runs.empty()) push_para(std::move(before));
      suspended_.emplace_back(std::move(para_), std::move(run_));
      // Without an open run, properties met before the box's first run cannot alter the outer run.
      run_.reset();
    }
    para_ = Para{};
    has_para_ = true;
  } else if (name == "r") {
    if (!closed && !in_ppr_ && has_para_) run_ = Run{};
  } else if (name == "t") {
    if (!closed && run_) in_text_ = true;
  } else if (name == "b" || name == "i") {
    // Inside a paragraph's own properties no run is open, so formatting of the paragraph mark is
    // ignored here.
    if (run_) (name == "b" ? run_->bold : run_->italic) = !is_off(val());
  } else if (name == "sz") {
    if (!run_) return;
    if (auto v = val()) {
      auto n = read_number(v);
      if (n && *n > 0) {
        // Sizes are in half points: 24 gives 12. A size outside the allowed range clears the run's
        // size rather than being clamped.
        const double size = *n * 0.5;
        run_->size = size >= kMinFontSize && size <= kMaxFontSize ? std::optional<double>(size) : std::nullopt;
      }
    }
  } else if (name == "color") {
    if (!run_) return;
    if (auto v = val()) run_->color = read_color(*v);
  } else if (name == "br" || name == "cr") {
    if (!run_) return;
    const auto type = xml::attribute(t.attributes, "w:type");
    // A page break travels in the text as a form feed; other breaks become line feeds.
    run_->text += name == "br" && type && *type == "page" ? '\f' : '\n';
  } else if (name == "tab") {
    // Tab stops defined in paragraph properties share this element name; the run check keeps them
    // from adding spaces.
    if (run_) run_->text += "    ";
  } else if (name == "pPr") {
    if (!closed) in_ppr_ = true;
  } else if (name == "jc") {
    if (!in_ppr_ || !has_para_) return;
    if (auto v = val()) {
      para_.align = *v == "center"                   ? Alignment::Center
                     : *v == "right" || *v == "end"   ? Alignment::Right
                     : *v == "both" || *v == "distribute" ? Alignment::Justify
                                                          : Alignment::Left;
    }
  } else if (name == "ind") {
    if (!in_ppr_ || !has_para_) return;
    auto left = read_number(xml::attribute(t.attributes, "w:left"));
    // Twentieths of a point to points: 720 gives 36.
    if (left && std::isfinite(*left)) para_.indent_left = *left / 20;
  } else if (name == "pStyle") {
    if (!in_ppr_ || !has_para_) return;
    if (auto v = val()) {
      if (auto level = heading_level(*v)) para_.heading = level;
      para_.style_id = *v;
    }
  } else if (name == "numPr") {
    if (!closed && in_ppr_) in_numpr_ = true;
  } else if (name == "ilvl") {
    if (in_numpr_ && has_para_)
      if (auto v = read_u8(val())) para_.ilvl = v;
  } else if (name == "numId") {
    if (in_numpr_ && has_para_)
      if (auto v = read_u32(val())) para_.num_id = v;
  } else if (name == "tbl") {
    if (closed) return;
    // Past the bound a table is only counted. Its rows and cells are ignored while the count is
    // above zero, so its paragraphs collect in the current cell of the deepest kept table.
    if (flattened_tables_ > 0 || tables_.size() >= kMaxDocxTableNesting) {
      ++flattened_tables_;
    } else {
      tables_.emplace_back();
    }
  } else if (name == "tr") {
    if (!closed && !tables_.empty() && flattened_tables_ == 0) tables_.back().row.clear();
  } else if (name == "tc") {
    if (!closed && !tables_.empty() && flattened_tables_ == 0) tables_.back().cell.clear();
  }
}

void Walker::end(std::string_view raw_name) {
  const std::string_view name = local_name(import_text::trim_white_space(raw_name));
  if (fallback_depth_ > 0) {
    if (name == "Fallback") --fallback_depth_;
    return;
  }
  if (name == "t") {
    in_text_ = false;
  } else if (name == "r") {
    // Runs without text are dropped, so a paragraph with formatting alone ends up with no runs.
    if (run_ && has_para_ && !run_->text.empty()) para_.runs.push_back(std::move(*run_));
    run_.reset();
  } else if (name == "p") {
    if (!has_para_) return;
    // The paragraph's own number wins over the style's, even when it is 0, since only an absent
    // value is filled in. A level given directly is kept as well.
    if (!para_.num_id) {
      if (auto style = styles_.find(para_.style_id); style != styles_.end()) {
        para_.num_id = style->second.num_id;
        if (!para_.ilvl) para_.ilvl = style->second.ilvl;
      }
    }
    push_para(std::move(para_));
    para_ = Para{};
    has_para_ = false;
    if (!suspended_.empty()) {
      para_ = std::move(suspended_.back().first);
      has_para_ = true;
      run_ = std::move(suspended_.back().second);
      suspended_.pop_back();
    }
  } else if (name == "pPr") {
    in_ppr_ = false;
  } else if (name == "numPr") {
    in_numpr_ = false;
  } else if (flattened_tables_ > 0) {
    if (name == "tbl") --flattened_tables_;  // its paragraphs went to the kept table's cell
  } else if (name == "tc") {
    if (tables_.empty()) return;
    auto& table = tables_.back();
    table.row.push_back(std::move(table.cell));
    // A moved-from vector has an unspecified value; clearing it makes sure the next cell starts
    // empty.
    table.cell.clear();
  } else if (name == "tr") {
    if (tables_.empty()) return;
    auto& table = tables_.back();
    if (!table.row.empty()) table.rows.push_back(std::move(table.row));
    table.row.clear();
  } else if (name == "tbl") {
    close_table();
  }
}

// An outermost table becomes a block unless it has no rows. A nested one is flattened into the
// enclosing cell, one paragraph per row: cells are joined with " | " and paragraphs within a cell
// with a space, so a cell holding "a" and "b" next to one holding "c" gives "a b | c". Run
// formatting is not carried over.
void Walker::close_table() {
  if (tables_.empty()) return;
  TableBuilder done = std::move(tables_.back());
  // Popped before the rows are written out, so that back() is then the enclosing table.
  tables_.pop_back();
  if (tables_.empty()) {
    if (!done.rows.empty()) blocks_.emplace_back(Table{std::move(done.rows)});
    return;
  }
  for (const Row& row : done.rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::string cell;
      for (const Para& p : row[c]) cell += (cell.empty() && &p == &row[c].front() ? "" : " ") + para_text(p);
      line += (c ? " | " : "") + cell;
    }
    Para flat;
    flat.runs.push_back(Run{std::nullopt, std::nullopt, std::move(line)});
    tables_.back().cell.push_back(std::move(flat));
  }
}

}  // namespace

// Builds two maps: (abstract id, level) to the level's format, and num id to abstract id. A list
// paragraph's num id therefore resolves in two steps.
NumberingInfo read_numbering(std::string_view xml) {
  NumberingInfo info;
  // Plain values with flags: the current abstract id, level and num.
  std::uint32_t abstract = 0, num = 0;
  std::uint8_t level = 0;
  bool has_abstract = false, has_level = false, has_num = false;
  // An unreadable id also lowers the flag, so the elements below it are skipped instead of being
  // filed under id 0.
  auto set = [](auto& value, bool& has, auto read) {
    has = read.has_value();
    value = read.value_or(0);
  };
  NumberingLevel pending;
  xml::Scanner scanner(xml);
  while (auto t = scanner.next()) {
    if (t->kind == TokenKind::Text) continue;
    const std::string_view name = local_name(t->name);
    if (t->kind == TokenKind::Close) {
      if (name == "abstractNum") has_abstract = false;
      if (name == "lvl") {
        // Stored only inside an abstractNum; a level that appears within a num, as an override, is
        // not recorded.
        if (has_abstract && has_level) info.levels[{abstract, level}] = pending;
        has_level = false;
      }
      if (name == "num") has_num = false;
      continue;
    }
    auto attr = [&](std::string_view key) { return xml::attribute(t->attributes, key); };
    if (name == "abstractNum") {
      set(abstract, has_abstract, read_u32(attr("w:abstractNumId")));
    } else if (name == "lvl") {
      set(level, has_level, read_u8(attr("w:ilvl")));
      // Each level starts from defaults, so nothing leaks in from the one before.
      pending = NumberingLevel{};
    } else if (name == "start" && has_level) {
      // A start of 0 is raised to 1.
      if (auto v = read_u32(attr("w:val"))) pending.start = std::max<std::uint32_t>(*v, 1);
    } else if (name == "numFmt" && has_level) {
      if (auto v = attr("w:val")) {
        pending.format = *v == "decimal"       ? NumberFormat::Decimal
                         : *v == "lowerLetter" ? NumberFormat::LowerLetter
                         : *v == "upperLetter" ? NumberFormat::UpperLetter
                         : *v == "lowerRoman"  ? NumberFormat::LowerRoman
                         : *v == "upperRoman"  ? NumberFormat::UpperRoman
                                               : NumberFormat::Bullet;
      }
    } else if (name == "lvlText" && has_level) {
      if (auto v = attr("w:val")) pending.text = *v;
    } else if (name == "num") {
      set(num, has_num, read_u32(attr("w:numId")));
    } else if (name == "abstractNumId" && has_num) {
      if (auto v = read_u32(attr("w:val"))) info.nums[num] = *v;
    }
  }
  return info;
}

// Maps a style id to the list number and level in its numPr. A style without a readable numId gets
// no entry; one without a level gets level 0.
StyleNumberings read_style_numberings(std::string_view xml) {
  StyleNumberings styles;
  std::string id;
  std::uint32_t num_id = 0;
  std::uint8_t ilvl = 0;
  bool has_num_id = false, in_numpr = false;
  xml::Scanner scanner(xml);
  while (auto t = scanner.next()) {
    if (t->kind == TokenKind::Text) continue;
    const std::string_view name = local_name(t->name);
    if (t->kind == TokenKind::Close) {
      if (name == "numPr") in_numpr = false;
      if (name != "style") continue;
      if (has_num_id && !id.empty()) styles[id] = StyleNumbering{num_id, ilvl};
      // Reset for the next style, which may have no numPr to overwrite these.
      id.clear();
      has_num_id = false;
      ilvl = 0;
      continue;
    }
    if (name == "style") {
      id = xml::attribute(t->attributes, "w:styleId").value_or("");
    } else if (name == "numPr" && t->kind == TokenKind::Open) {
      in_numpr = true;
    } else if (name == "numId" && in_numpr) {
      const auto value = read_u32(xml::attribute(t->attributes, "w:val"));
      has_num_id = value.has_value();
      num_id = value.value_or(0);
    } else if (name == "ilvl" && in_numpr) {
      ilvl = read_u8(xml::attribute(t->attributes, "w:val")).value_or(0);
    }
  }
  return styles;
}

// Opening and empty elements share one handler, which tells them apart by the token's kind.
std::vector<Block> read_document(std::string_view xml, const StyleNumberings& styles) {
  Walker walker(styles);
  xml::Scanner scanner(xml);
  while (auto t = scanner.next()) {
    switch (t->kind) {
      case TokenKind::Text: walker.text(*t); break;
      case TokenKind::Open:
      case TokenKind::Empty: walker.start(*t); break;
      case TokenKind::Close: walker.end(t->name); break;
    }
  }
  return walker.take();
}

// The main part is required: an error reading it reaches the caller, whereas a PdfError from the
// numbering or style part yields empty text and the import goes on.
Document docx_to_pdf(ByteView bytes, const ImportControl& control) {
  const ZipArchive archive = ZipArchive::parse(bytes);
  const Bytes main = archive.read_file("word/document.xml");
  // Without these parts lists are drawn with bullets, or list styles unnumbered.
  auto optional_part = [&](std::string_view name) {
    try {
      return import_text::lossy_utf8(as_chars(archive.read_file(name)));
    } catch (const PdfError&) {
      return std::string();
    }
  };
  // The readers get a view of a temporary string that lives only to the end of the statement, so
  // what they return must own its text.
  const NumberingInfo numbering = read_numbering(optional_part("word/numbering.xml"));
  const StyleNumberings styles = read_style_numberings(optional_part("word/styles.xml"));
  return layout_blocks(read_document(import_text::lossy_utf8(as_chars(main)), styles), numbering, control);
}

}  // namespace quira::convert::docx

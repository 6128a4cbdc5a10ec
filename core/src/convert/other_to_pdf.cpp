/*
 * Turns CSV, RTF and HTML into PDF documents. CSV is parsed into rows and drawn here as a grid
 * through PageBuilder. RTF and HTML are first reduced to plain UTF-8 text, by rtf_to_text and
 * html_to_text, and text_to_pdf then lays that text out. CSV and HTML input is made valid UTF-8
 * before parsing, while RTF is read as raw bytes because its escapes depend on a code page.
 */
#include "convert/other_to_pdf.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "convert/import_text.h"
#include "convert/xml_scan.h"
#include "pdf/error.h"

namespace quira::convert {

// ---------------------------------------------------------------- CSV

CsvTable parse_csv(std::string_view text) {
  // A one-pass state machine: a,"b""c" gives the cells a and b"c. Line breaks and commas inside
  // quotes belong to the cell. Unclosed quotes run to the end of the text, and what was read still
  // becomes a cell.
  CsvTable table;
  std::vector<std::string> row;
  std::string cell;
  bool row_started = false;  // anything but CR read since the last row ended
  bool quoted = false;       // inside a quoted field
  bool field_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        cell += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cell += '"';
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    // Makes CRLF act as LF. A CR inside quotes was already kept by the branch above.
    if (c == '\r') continue;
    row_started = true;
    if (c == ',') {
      row.push_back(std::move(cell));
      // A moved-from string has an unspecified value, so it is cleared before the next cell uses
      // it.
      cell.clear();
      field_start = true;
      continue;
    }
    if (c == '\n') {
      row.push_back(std::move(cell));
      cell.clear();
      table.push_back(std::move(row));
      row.clear();
      row_started = false;
      field_start = true;
      continue;
    }
    // A quote opens a quoted field only as its first character; in a"b it is plain text.
    if (c == '"' && field_start) {
      quoted = true;
      field_start = false;
      continue;
    }
    field_start = false;
    cell += c;
  }
  // Adds a last row that has no line break after it. Text ending in a line break leaves the flag
  // false, so no empty extra row appears.
  if (row_started) {
    row.push_back(std::move(cell));
    table.push_back(std::move(row));
  }
  return table;
}

namespace {

// A cell longer than the limit: its first limit − 3 bytes (cut back to a
// character boundary) and "...".
std::string fitted_cell(const std::string& cell, std::uint64_t limit) {
  // The limit counts bytes, not characters. With limit 20, a longer cell keeps at most 17 bytes
  // plus the three dots; a limit of 3 or less leaves no room for that, so the cell stays whole.
  if (limit <= 3 || cell.size() <= limit) return cell;
  const std::size_t cut = import_text::boundary_at_or_before(cell, static_cast<std::size_t>(limit - 3));
  return cell.substr(0, cut) + "...";
}

}  // namespace

Document csv_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control) {
  const CsvTable table = parse_csv(import_text::lossy_utf8(text));
  if (table.empty()) throw PdfError::other("CSV file has no rows");
  std::size_t columns = 0;
  for (const auto& row : table) columns = std::max(columns, row.size());
  if (columns > kMaxCsvColumns)
    throw PdfError::other(fmt::format("The CSV table has more than {} columns", kMaxCsvColumns));

  // Each parsed row has at least one cell, so `columns` is not 0 here. Columns share the width
  // between the margins equally, whatever they contain.
  const double column_width = (options.page_width - 2 * options.margin) / static_cast<double>(columns);
  const double row_height = options.line_spacing * options.font_size;
  // For a page 800 high with margins of 50 and rows of 15, 700 / 15 gives 46 full rows.
  const std::uint64_t rows_per_page =
      import_text::saturating_count((options.page_height - 2 * options.margin) / row_height);
  // Must come before the division by rows_per_page below.
  if (rows_per_page == 0) throw PdfError::other("Page too small for CSV table");
  // Rounds the page count up without adding to the row count first: 93 rows at 46 per page give 92
  // / 46 + 1 = 3. Too large a table is refused before any page is built.
  if ((table.size() - 1) / rows_per_page + 1 > kMaxImportPages) throw too_many_pages();
  // Takes a character as half the font size wide: a column of 100 at size 10 holds 20.
  const std::uint64_t cell_limit = import_text::saturating_count(column_width / (0.5 * options.font_size));

  PageBuilder builder(control);
  const double top = options.page_height - options.margin - options.font_size;
  double y = top;
  // Starting at the full count lets the loop's own page test open the first page too.
  std::uint64_t on_page = rows_per_page;  // full: the first row opens a page
  for (const auto& row : table) {
    // A row that would sit below the margin (a leading under 1) goes on
    // the next page rather than being dropped.
    if (on_page == rows_per_page || y < options.margin) {
      builder.add_page(options.page_width, options.page_height);
      y = top;
      on_page = 0;
    }
    for (std::size_t j = 0; j < row.size(); ++j) {
      if (row[j].empty()) continue;  // draws nothing
      builder.add_text(fitted_cell(row[j], cell_limit), options.margin + static_cast<double>(j) * column_width, y,
                       options.font_size);
    }
    y -= row_height;
    ++on_page;
  }
  return std::move(builder).finish();
}

// ---------------------------------------------------------------- RTF

namespace {

// Groups whose text is no part of the body.
bool is_destination(std::string_view word) {
  static constexpr std::array<std::string_view, 5> kSkipped{"fonttbl", "colortbl", "stylesheet", "info", "pict"};
  return std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end();
}

// Bytes of \'hh escapes in one code page, turned into UTF-8 together so
// that double-byte code pages read right.
class CodePageText {
 public:
  ~CodePageText() { close(); }
  void set_code_page(long page) {
    if (page == page_) return;
    close();
    page_ = page;
  }
  void add(std::uint8_t byte) { pending_.push_back(static_cast<char>(byte)); }
  void flush_into(std::string& out) {
    if (pending_.empty()) return;
    // With no converter at all, ASCII bytes are kept and each other byte becomes U+FFFD.
    if (!open()) {
      for (unsigned char b : pending_) import_text::append_utf8(out, b < 0x80 ? b : 0xFFFD);
      pending_.clear();
      return;
    }
    char* in = pending_.data();
    std::size_t in_left = pending_.size();
    std::string buffer(pending_.size() * 4 + 8, '\0');
    // iconv moves `in` and `in_left` past what it converted, so each pass resumes there with an
    // emptied buffer. Output made before an error is appended first, which keeps the replacement
    // character in its right place.
    while (in_left > 0) {
      char* outp = buffer.data();
      std::size_t out_left = buffer.size();
      const std::size_t rc = iconv(cd_, &in, &in_left, &outp, &out_left);
      out.append(buffer.data(), buffer.size() - out_left);
      // EILSEQ is an invalid sequence and EINVAL one cut off at the end. Skipping a byte in both
      // cases is what lets the loop finish.
      if (rc == static_cast<std::size_t>(-1) && (errno == EILSEQ || errno == EINVAL)) {
        import_text::append_utf8(out, 0xFFFD);  // a byte the code page leaves undefined
        ++in;
        --in_left;
      }
    }
    // Returns the converter to its initial state, so the next batch does not depend on this one.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    pending_.clear();
  }

 private:
  bool open() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) return true;
    if (failed_) return false;
    cd_ = iconv_open("UTF-8", fmt::format("CP{}", page_).c_str());
    if (cd_ == reinterpret_cast<iconv_t>(-1)) cd_ = iconv_open("UTF-8", "CP1252");
    // Remembered so that later flushes do not try to open it again; close() clears it, giving a
    // new code page a fresh attempt.
    failed_ = cd_ == reinterpret_cast<iconv_t>(-1);
    return !failed_;
  }
  void close() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    cd_ = reinterpret_cast<iconv_t>(-1);
    failed_ = false;
  }
  long page_ = 1252;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  bool failed_ = false;
  std::string pending_;
};

// State that is scoped by braces: a new group starts as a copy of its parent, and closing it
// brings the parent's values back.
struct RtfGroup {
  bool skip = false;
  long fallback_chars = 1;  // \ucN
};

// Nesting kept on the group stack: deeper RTF is no document.
constexpr std::size_t kMaxRtfDepth = 1'000;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string rtf_to_text(std::string_view rtf) {
  std::string out;
  out.reserve(rtf.size());
  CodePageText bytes;
  // One entry lies below the document's own group, so groups.size() is depth + 1 and back() is
  // valid even before the first brace.
  std::vector<RtfGroup> groups{RtfGroup{}};
  // Set by \rtf; until then nothing is written, so input without that word gives empty text.
  bool in_text = false;
  long to_skip = 0;                // fallback characters of the last \u still to drop
  char32_t high_surrogate = 0;
  auto emitting = [&] { return in_text && !groups.back().skip; };
  auto put = [&](char32_t c) {
    if (!emitting()) return;
    bytes.flush_into(out);
    if (high_surrogate && c >= 0xDC00 && c <= 0xDFFF) {
      c = 0x10000 + ((high_surrogate - 0xD800) << 10) + (c - 0xDC00);
    } else if (high_surrogate) {
      import_text::append_utf8(out, 0xFFFD);
    }
    high_surrogate = 0;
    if (c >= 0xD800 && c <= 0xDBFF) {
      high_surrogate = c;
      return;
    }
    import_text::append_utf8(out, c);
  };

  std::size_t i = 0;
  std::size_t depth = 0;
  while (i < rtf.size()) {
    const char c = rtf[i++];
    if (c == '{') {
      // Ends the reading but keeps the text gathered so far.
      if (groups.size() >= kMaxRtfDepth) break;
      groups.push_back(groups.back());
      ++depth;
      to_skip = 0;
      continue;
    }
    if (c == '}') {
      to_skip = 0;
      // Also catches a stray closing brace before any group was opened, so the base entry is never
      // popped.
      if (depth <= 1) break;  // the outermost group ends the document
      --depth;
      groups.pop_back();
      continue;
    }
    if (c == '\r' || c == '\n') continue;  // RTF's own line breaks are no text
    if (c != '\\') {
      if (to_skip > 0) {
        --to_skip;
        continue;
      }
      const std::size_t start = i - 1;
      std::size_t pos = start;
      // Called in skipped groups as well, where it writes nothing, because `pos` must still move
      // past the character.
      put(import_text::next_char(rtf, pos));
      i = pos;
      continue;
    }
    if (i >= rtf.size()) break;
    const char next = rtf[i];
    if (!is_letter(next)) {
      ++i;
      if (next == '\'') {
        const int hi = i < rtf.size() ? hex_value(rtf[i]) : -1;
        const int lo = i + 1 < rtf.size() ? hex_value(rtf[i + 1]) : -1;
        // An escape without two hex digits is dropped up to its apostrophe, and whatever follows
        // is read as ordinary text.
        if (hi < 0 || lo < 0) continue;
        i += 2;
        if (to_skip > 0) {
          --to_skip;
          continue;
        }
        // Only stored here; the conversion waits for the next put, a code page change or the end
        // of the text.
        if (emitting()) bytes.add(static_cast<std::uint8_t>(hi * 16 + lo));
      } else if (next == '*') {
        // Marks a group that readers may ignore if they do not know it; here all of its text is
        // left out, nested groups included.
        groups.back().skip = true;
      } else if (next == '{' || next == '}' || next == '\\') {
        if (to_skip > 0) --to_skip; else put(static_cast<unsigned char>(next));
      } else if (next == '~') {
        put(0xA0);
      } else if (next == '\n' || next == '\r') {
        // A backslash right before a line break counts as a paragraph end, unlike a bare line
        // break.
        put('\n');
      }
      continue;
    }
    // A control word: letters, an optional signed parameter, one space eaten.
    const std::size_t name_start = i;
    while (i < rtf.size() && is_letter(rtf[i])) ++i;
    const std::string_view word = rtf.substr(name_start, i - name_start);
    std::optional<long> parameter;
    if (i < rtf.size() && (rtf[i] == '-' || (rtf[i] >= '0' && rtf[i] <= '9'))) {
      const bool negative = rtf[i] == '-';
      if (negative) ++i;
      long value = 0;
      // Reads all the digits but counts only the first ten, which bounds the value while still
      // moving past the whole number.
      for (int digits = 0; i < rtf.size() && rtf[i] >= '0' && rtf[i] <= '9'; ++i, ++digits)
        if (digits < 10) value = value * 10 + (rtf[i] - '0');
      parameter = negative ? -value : value;
    }
    if (i < rtf.size() && rtf[i] == ' ') ++i;

    if (to_skip > 0 && word != "u") {
      --to_skip;  // a control word stands for one fallback character
      continue;
    }
    if (word == "rtf") {
      in_text = true;
    } else if (is_destination(word)) {
      groups.back().skip = true;
    } else if (word == "par" || word == "line") {
      put('\n');
    } else if (word == "tab") {
      put('\t');
    } else if (word == "ansicpg" && parameter) {
      // The bytes gathered so far belong to the old code page and have to be converted before it
      // changes.
      bytes.flush_into(out);
      bytes.set_code_page(*parameter);
    } else if (word == "uc" && parameter) {
      groups.back().fallback_chars = std::clamp<long>(*parameter, 0, 16);
    } else if (word == "u" && parameter) {
      // RTF writes the number as a signed 16-bit value, so units above 32767 arrive negative:
      // -10179 stands for 55357.
      const long value = *parameter < 0 ? *parameter + 65536 : *parameter;
      put(value >= 0 && value <= 0xFFFF ? static_cast<char32_t>(value) : 0xFFFD);
      to_skip = groups.back().fallback_chars;
    }
  }
  // Text that ends in \'hh escapes has had no later put to flush them.
  if (emitting()) bytes.flush_into(out);
  if (high_surrogate) import_text::append_utf8(out, 0xFFFD);
  return out;
}

Document rtf_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control) {
  // Needs no lossy_utf8 pass: rtf_to_text writes UTF-8 itself and replaces raw bytes it cannot
  // decode.
  return text_to_pdf(rtf_to_text(text), options, control);
}

// ---------------------------------------------------------------- HTML

namespace {

bool breaks_line(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kBreaking{"p",  "div", "br", "li", "tr", "hr",
                                                              "h1", "h2",  "h3", "h4", "h5", "h6"};
  return std::find(kBreaking.begin(), kBreaking.end(), name) != kBreaking.end();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The end of a script or style element's content: the "</name" that closes it.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  // `name` must be lower case, since only the text is lowered for the comparison. The result
  // points at the "<", so html_first_pass reads the closing tag as a normal one; without a closing
  // tag the rest of the text is skipped.
  const std::string closing = "</" + std::string(name);
  for (std::size_t pos = html.find('<', from); pos != std::string_view::npos; pos = html.find('<', pos + 1))
    if (ascii_lower(html.substr(pos, closing.size())) == closing) return pos;
  return html.size();
}

// Names must match exactly, case included. Numeric references go to xml::decode_text, and a result
// equal to the input counts as not decoded. For none, the caller drops the whole reference.
std::optional<std::string> reference_text(std::string_view reference) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNamed{{{"&lt;", "<"},
                                                                                        {"&gt;", ">"},
                                                                                        {"&amp;", "&"},
                                                                                        {"&quot;", "\""},
                                                                                        {"&apos;", "'"},
                                                                                        {"&nbsp;", " "},
                                                                                        {"&copy;", "\u00A9"},
                                                                                        {"&reg;", "\u00AE"}}};
  for (const auto& [name, text] : kNamed)
    if (reference == name) return std::string(text);
  if (reference.size() > 3 && reference[1] == '#') {
    const std::string decoded = xml::decode_text(reference);
    if (decoded != reference) return decoded;
  }
  return std::nullopt;
}

// Strips tags and resolves references in one pass, leaving blank lines for html_to_text to tidy. A
// line break is written where an element in breaks_line opens. A closing tag such as </p> yields
// an empty name, because the name stops at "/", and so adds none; <br/> still reads as br.
std::string html_first_pass(std::string_view html) {
  std::string out;
  out.reserve(html.size());
  std::string name;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      name.clear();
      ++i;
      while (i < html.size() && html[i] != ' ' && html[i] != '/' && html[i] != '>') name += html[i++];
      if (i >= html.size()) break;
      if (html[i] != '>') {  // in the tag: skip to its ">", a "<" starting anew
        while (i < html.size() && html[i] != '>' && html[i] != '<') ++i;
        if (i >= html.size()) break;
        if (html[i] == '<') continue;
      }
    }
    if (i < html.size() && html[i] == '>') {
      ++i;
      const std::string lower = ascii_lower(name);
      if (breaks_line(lower)) out += '\n';
      // Their content is code, where a "<" or "&" is no markup, so it is jumped over as a whole.
      if (c == '<' && (lower == "script" || lower == "style")) i = raw_text_end(html, i, lower);
      continue;
    }
    if (c == '&') {
      std::size_t end = i + 1;
      bool closed = false;
      std::size_t pos = end;
      while (pos < html.size()) {
        import_text::next_char(html, pos);
        end = pos;
        if (html[pos - 1] == ';') {
          closed = true;
          break;
        }
        // Bounds the search for ";" so that a lone "&" in running text does not swallow what
        // follows. Stepping by whole characters keeps the cut off the middle of one.
        if (end - (i + 1) > 8) break;
      }
      const std::string_view reference = html.substr(i, end - i);
      if (closed) {
        if (auto text = reference_text(reference)) out += *text;
      } else {
        // With no ";" in reach it was no reference, so the text is kept as written.
        out.append(reference);
      }
      i = end;
      continue;
    }
    std::size_t pos = i;
    import_text::next_char(html, pos);
    out.append(html.substr(i, pos - i));
    i = pos;
  }
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  const std::string first = html_first_pass(html);
  std::string text;
  std::size_t empty_run = 0;
  std::string_view rest = first;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const std::string_view trimmed = import_text::trim_white_space(line);
    if (!trimmed.empty()) {
      text.append(trimmed);
      text += '\n';
      empty_run = 0;
    } else {
      // Only the first blank line of a run is written, so paragraphs stay apart by one empty line
      // however many tags broke the line.
      if (empty_run == 0) text += '\n';
      ++empty_run;
    }
  }
  return text;
}

Document html_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control) {
  // Repairs the bytes first, so that the passes after it walk valid characters.
  return text_to_pdf(html_to_text(import_text::lossy_utf8(text)), options, control);
}

}  // namespace quira::convert

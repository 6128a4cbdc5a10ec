/*
 * Stamps text blocks and Bates numbers onto pages by appending a self-contained text object to the
 * page's contents. A block is split into lines, optionally wrapped by an estimated character
 * width, and written with the block's own font; if that font lacks some characters, the lines stay
 * UTF-8 and are written with fallback faces as well. In add_text, composing runs once with a dummy
 * font name before anything is embedded, so that a number that cannot be written fails while the
 * page is still unchanged. Bates numbering computes a label and a position per page and goes
 * through the same route.
 */
#include "content/text_stamp.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "content/page_content.h"
#include "content/stamp_common.h"
#include "fonts/unicode_text.h"
#include "pdf/page_info.h"

namespace quira::content {

namespace {

// Compares with six ASCII characters, so no locale is involved and the bytes of a multi-byte UTF-8
// character are never taken for a space.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Lines split at LF, one CR before each LF dropped; a final LF opens no line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // The end > start test keeps the look-back inside the current line, and at offset 0 inside the
    // string. "a\r\n\nb\n" gives "a", "" and "b".
    std::size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// Takes half the font size as the width of a character: a width of 200 at size 12 gives 33.3, cut
// to 33.
std::size_t character_budget(const TextBlock& block) {
  double budget = block.max_width / (block.font_size * 0.5);
  if (!(budget >= 1)) return 1;  // also NaN, from a zero or negative size
  // Converting a double too large for the integer type is undefined, so huge and infinite budgets
  // are capped before the cast.
  if (budget >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::size_t>(budget);
}

// Greedy wrapping, with lengths counted in bytes. A line that fits is kept exactly as it is,
// spacing included; in a longer one each run of spaces becomes a single space or a line break.
// With a budget of 7, "aa bbb cccc" gives "aa bbb" (6), since adding " cccc" would make 11. A word
// longer than the budget is not broken and overruns it, and a too long line of nothing but spaces
// adds no line.
void wrap_line(const std::string& line, std::size_t budget, std::vector<std::string>& out) {
  if (line.size() <= budget) {
    out.push_back(line);
    return;
  }
  std::string current;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t begin = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (begin == i) break;
    std::string_view word(line.data() + begin, i - begin);
    if (current.empty()) {
      current = word;
    } else if (current.size() + 1 + word.size() > budget) {
      out.push_back(std::move(current));
      current = word;
    } else {
      current += ' ';
      current += word;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
}

void append_escaped(std::string& out, std::string_view bytes) {
  // The bytes are read as unsigned so that those above 0x7F format as 128 to 255 and not as
  // negative numbers.
  for (unsigned char c : bytes) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out.push_back(static_cast<char>(c));
        } else {
          // Always three octal digits, so a digit that follows is not read as part of the code:
          // byte 1 before the character 2 becomes \0012.
          out += fmt::format("\\{:03o}", c);
        }
    }
  }
}

std::string compose(const TextBlock& block, const std::vector<std::string>& lines, std::string_view font_resource) {
  std::string out = "q\n";
  out += fmt::format("{} {} {} rg\n", format_number(block.color[0]), format_number(block.color[1]),
                     format_number(block.color[2]));
  out += "BT\n";
  out += fmt::format("/{} {} Tf\n", font_resource, format_number(block.font_size));
  // The leading set here is the distance the ' operator moves down before it shows a line, for
  // example 15 for size 10 and line height 1.5.
  out += fmt::format("{} TL\n", format_number(block.font_size * block.line_height));
  out += fmt::format("{} {} Td\n", format_number(block.x), format_number(block.y));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += '(';
    append_escaped(out, lines[i]);
    // The first line is shown where Td put it, so it uses Tj; later ones use ', which moves down
    // first. An empty line still moves the position.
    out += i == 0 ? ") Tj\n" : ") '\n";
  }
  out += "ET\nQ\n";
  return out;
}

// The numbers of an array in order, Integer converted and Real kept;
// every other element skipped and references not followed.
std::vector<double> number_list(const PdfObject::Array& items) {
  std::vector<double> numbers;
  for (const auto& item : items)
    if (auto n = item.number_if()) numbers.push_back(*n);
  return numbers;
}

// The page's box as (left, bottom, right, top): its own direct /MediaBox of
// four numbers, else the inherited one, else US Letter.
std::array<double, 4> bates_box(const Document& doc, ObjectId page) {
  std::array<double, 4> box{0, 0, 612, 792};
  const PdfObject* object = doc.get_object(page);
  if (!object) return box;
  std::optional<page::Box> found;
  const PdfObject* own = object->get("MediaBox");
  if (const auto* items = own ? own->array_if() : nullptr) {
    auto numbers = number_list(*items);
    // The count is taken after non-numbers are dropped, so a box with one element given by
    // reference has three numbers here and goes to the get_page_box lookup.
    if (numbers.size() == 4) found = page::Box{numbers[0], numbers[1], numbers[2], numbers[3]};
  }
  if (!found) found = page::PageInfo::get_page_box(*object, doc, "MediaBox");
  // A single sum tests all four values, as one infinity or NaN makes it non-finite.
  if (!found || !std::isfinite((*found)[0] + (*found)[1] + (*found)[2] + (*found)[3])) return box;
  const page::Box& b = *found;
  // The corners may come in either order: [612 792 0 0] becomes 0, 0, 612, 792.
  return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

// The block's lines, split and wrapped, of the text as given (UTF-8, or
// already in the font's codes).
std::vector<std::string> block_lines(const TextBlock& block, const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  // Written as a negation so that NaN, like zero and negative widths, means no wrapping.
  if (!(block.max_width > 0)) return lines;
  const std::size_t budget = character_budget(block);
  std::vector<std::string> wrapped;
  for (const auto& line : lines) wrap_line(line, budget, wrapped);
  // With wrapping on there is at least one line, even for empty text; without it, empty text gives
  // none.
  if (wrapped.empty()) wrapped.emplace_back();
  return wrapped;
}

// The text object of a block whose lines need fallback faces: each line a
// run of showing operators, later lines moved down by T*.
std::string compose_with_fallback(const TextBlock& block, const std::vector<std::string>& lines,
                                  std::string_view font_resource, const std::vector<FallbackFace>& faces) {
  const std::string size = format_number(block.font_size);
  std::string out = fmt::format("q\n{} {} {} rg\nBT\n/{} {} Tf\n{} TL\n{} {} Td\n", format_number(block.color[0]),
                                format_number(block.color[1]), format_number(block.color[2]), font_resource, size,
                                format_number(block.font_size * block.line_height), format_number(block.x),
                                format_number(block.y));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The move is an operator of its own because one line may take several showing operators, and
    // ' would move down at each of them.
    if (i > 0) out += "T*\n";
    out += show_with_fallback(lines[i], block.font, font_resource, size, faces);
  }
  out += "ET\nQ\n";
  return out;
}

// Text counts as UTF-8 when decoding and encoding it again gives back the same bytes.
bool is_utf8(const std::string& text) { return fonts::scalars_to_utf8(fonts::utf8_to_scalars(text)) == text; }

}  // namespace

std::vector<std::string> output_lines(const TextBlock& block) {
  // Encoding comes before wrapping, so the budget counts the font's codes and not UTF-8 bytes.
  return block_lines(block, encode_for_font(block.font, block.text));
}

std::string TextBlock::to_content_stream_with_font(std::string_view font_resource) const {
  return compose(*this, output_lines(*this), font_resource);
}

void add_text(Document& doc, std::size_t page_index, const TextBlock& block) {
  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  const ObjectId page = pages[page_index];
  // Text that is not UTF-8 skips the fallback route and is left to encode_for_font in
  // output_lines.
  const std::u32string beyond = is_utf8(block.text) ? chars_beyond(block.font, block.text) : std::u32string{};
  if (!beyond.empty()) {
    const std::vector<std::string> lines = block_lines(block, block.text);
    compose_with_fallback(block, lines, "F1", {});  // the numbers, before the page is touched
    const std::vector<fonts::CoveringFace> covering = faces_covering(beyond, block.font, block.fallback);
    // A stamp is refused rather than printed with a character missing.
    if (const std::u32string lost = chars_uncovered(beyond, covering); !lost.empty())
      throw PdfError::other(fmt::format("no installed font draws U+{:04X}", static_cast<std::uint32_t>(lost.front())));
    const std::vector<FallbackFace> faces = embed_faces(doc, page_index, covering);
    const std::string name = ensure_font_on_page(doc, page, block.font);
    append_to_page_contents(doc, page, as_bytes(compose_with_fallback(block, lines, name, faces)));
    return;
  }
  // The text and numbers are checked before the page is touched.
  const std::vector<std::string> lines = output_lines(block);
  // The result is dropped; the call is made for the exception format_number throws on a non-finite
  // number. The real resource name is known only after ensure_font_on_page.
  compose(block, lines, "F1");
  const std::string name = ensure_font_on_page(doc, page, block.font);
  append_to_page_contents(doc, page, as_bytes(compose(block, lines, name)));
}

void add_simple_text(Document& doc, std::size_t page_index, std::string_view text, double x, double y,
                     double font_size) {
  TextBlock block;
  block.text = std::string(text);
  block.x = x;
  block.y = y;
  block.font_size = font_size;
  add_text(doc, page_index, block);
}

std::size_t add_bates_numbers(Document& doc, std::string_view prefix, std::string_view suffix, double font_size,
                              std::uint64_t start, std::size_t digits, std::string_view position,
                              const std::optional<std::vector<std::size_t>>& pages) {
  if (digits > kMaxBatesDigits)
    throw PdfError::other(fmt::format("Bates digit count {} is above the limit of {}", digits, kMaxBatesDigits));
  const std::size_t page_count = doc.collect_page_refs().size();
  std::vector<std::size_t> list;
  if (pages) {
    list = *pages;
  } else {
    list.resize(page_count);
    for (std::size_t i = 0; i < page_count; ++i) list[i] = i;
  }
  // Compared by subtraction so that the check itself cannot wrap around; the empty test keeps
  // size() - 1 from doing so. Starting at the largest number is still accepted for a single page.
  if (!list.empty() && list.size() - 1 > std::numeric_limits<std::uint64_t>::max() - start)
    throw PdfError::other("Bates numbers would run past the largest number");
  // Text that is not UTF-8 fails here, before any page is stamped.
  if (const std::string affixes = std::string(prefix) + std::string(suffix); !is_utf8(affixes))
    encode_for_font(StandardFont::Helvetica, affixes);

  for (std::size_t n = 0; n < list.size(); ++n) {
    const std::size_t index = list[n];
    // A page index out of range is skipped but uses up its number: start 100 with pages 0, 99, 1
    // of a two-page document stamps 100 and 102, and the returned count is 3.
    if (index >= page_count) continue;
    // Zeros pad on the left up to the digit count, so 42 with six digits is 000042; a longer
    // number is written in full.
    const std::string label = fmt::format("{}{:0>{}}{}", prefix, start + n, digits, suffix);
    const auto [left, bottom, right, top] = bates_box(doc, doc.collect_page_refs()[index]);
    // The same half-size estimate as in wrapping, but counted in characters: nine at size 12 make
    // 54. On a page 612 wide that puts centred text at x = 279 and right-aligned text at 522.
    const double text_width = static_cast<double>(fonts::utf8_to_scalars(label).size()) * font_size * 0.5;
    const bool at_top = position == "top-left" || position == "top-right" || position == "top-center";
    const double y = at_top ? top - 36 : bottom + 36;
    double x = left + (right - left - text_width) * 0.5;  // centred, also for any unknown position
    if (position == "top-left" || position == "bottom-left") x = left + 36;
    if (position == "top-right" || position == "bottom-right") x = right - 36 - text_width;
    add_simple_text(doc, index, label, x, y, font_size);
  }
  return list.size();
}

}  // namespace quira::content

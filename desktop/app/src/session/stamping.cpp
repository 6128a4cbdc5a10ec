/*
 * Writes watermarks, images, header and footer texts and Bates numbers into the active document.
 * The four commands that add content each make their change inside one edit_transaction asking for
 * the Modify permission; the helpers above them turn dialog settings into 0-based page lists, text
 * and coordinates, and the content, images and watermark calls draw. Page lists are built inside
 * the transaction because they depend on the page count of the document being edited. The header
 * command then stores the document's generation number, and the removal command compares it with
 * the current one before it calls undo.
 */
#include "session/stamping.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "content/image_embed.h"
#include "content/image_file.h"
#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "content/text_stamp.h"
#include "convert/export_common.h"
#include "markup/watermark.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "session/base64.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/progress.h"
#include "session/text_editing.h"

namespace quira::app {
namespace {

constexpr const char* kNothingToRemove =
    "No removable headers or footers found. Use Undo (Ctrl+Z) if you recently added them.";

// An unsigned decimal with an optional "+", within 64 bits.
std::optional<std::uint64_t> page_number(std::string_view text) {
  // Spaces around the number are dropped first, so both ends of "1 - 3" read. Only one plus is
  // skipped; from_chars itself accepts no sign for an unsigned value, so "++5" and "-5" give
  // nullopt.
  text = convert::trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the parse to reach the end refuses "5x" instead of reading it as 5; a number past 64
  // bits arrives here as an error code.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces and gives at least one: "1,,2" becomes "1", "" and "2", and an empty text
// becomes one empty piece. The views point into the text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// The search resumes after the inserted value, so a value that contains its own macro is not
// expanded again and the loop ends.
void replace_all(std::string& text, std::string_view macro, std::string_view value) {
  for (std::size_t at = text.find(macro); at != std::string::npos; at = text.find(macro, at + value.size())) {
    text.replace(at, macro.size(), value);
  }
}

// Indices are 0-based, so the odd pages a reader counts start at index 0 and the even ones at 1:
// with 5 pages, a first of 1 and a step of 2 give 1 and 3, the second and fourth pages.
std::vector<std::size_t> every_page(std::size_t count, std::size_t first = 0, std::size_t step = 1) {
  std::vector<std::size_t> pages;
  for (std::size_t i = first; i < count; i += step) pages.push_back(i);
  return pages;
}

std::vector<std::size_t> watermark_pages(const WatermarkParams& params, std::size_t count) {
  const std::string type = params.pages_type.value_or("");
  if (type == "odd") return every_page(count, 0, 2);
  if (type == "even") return every_page(count, 1, 2);
  // A missing or empty list falls through to every page, whereas a list whose indices all lie past
  // the end yields no pages. The indices are already 0-based here, unlike the typed list of the
  // header dialog.
  if ((type == "custom" || type == "current") && params.custom_pages && !params.custom_pages->empty()) {
    std::vector<std::size_t> pages;
    for (const std::uint64_t index : *params.custom_pages) {
      if (index < count) pages.push_back(static_cast<std::size_t>(index));
    }
    std::sort(pages.begin(), pages.end());
    // std::unique only drops neighbours that are equal, hence the sort before it; a page listed
    // twice is then stamped once.
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
  }
  return every_page(count);
}

watermark::TextWatermark watermark_of(const WatermarkParams& params) {
  watermark::TextWatermark mark;
  mark.text = params.text;
  mark.font_size = params.font_size.value_or(48);
  mark.rotation = params.rotation.value_or(-45);
  mark.opacity = params.opacity.value_or(0.3);
  mark.color = params.color.value_or(std::array<double, 3>{0.5, 0.5, 0.5});
  const std::string h = params.h_align.value_or("");
  const std::string v = params.v_align.value_or("");
  // Both alignments are coded 0, 1, 2 from left or top; an absent or unknown word gives 1, the
  // centre.
  mark.h_align = h == "left" ? 0 : h == "right" ? 2 : 1;
  mark.v_align = v == "top" ? 0 : v == "bottom" ? 2 : 1;
  return mark;
}

// Unlike the watermark's choice, a custom range in which nothing can be read selects no page at
// all; an unknown range word selects every page.
std::vector<std::size_t> header_pages(const HeaderFooterConfig& config, std::size_t count) {
  if (config.page_range == "odd") return every_page(count, 0, 2);
  if (config.page_range == "even") return every_page(count, 1, 2);
  if (config.page_range == "custom") return parse_custom_pages(config.custom_pages, count);
  return every_page(count);
}

// The last component of the document's path, "document.pdf" without one.
std::string document_file_name(AppState& state) {
  std::optional<std::string> path;
  // A poisoned path lock counts as having no path, so the header gets the fallback name rather
  // than a value left by a failed holder.
  if (!state.file_path->poisoned()) path = *lock_or_recover(*state.file_path);
  if (!path) return "document.pdf";
  const std::string name = std::filesystem::path(*path).filename().string();
  return name.empty() ? "document.pdf" : quira::utf8_lossy(name);
}

enum class Slot { Left, Center, Right };

// Draws one slot's text on the page, its first baseline at `baseline`.
void draw_slot(Document& doc, std::size_t page, const HeaderFooterConfig& config, const std::string& text,
               Slot slot, const watermark::PageDimensions& box, double baseline) {
  if (text.empty()) return;
  // The width is estimated at half the font size per byte, not measured from the font: "Page 1" at
  // size 10 counts as 6 * 10 * 0.5 = 30. On a page 612 wide, the centre slot then starts at (612 -
  // 30) / 2 = 291, and the right slot with a margin of 36 at 612 - 36 - 30 = 546.
  const double tw = static_cast<double>(text.size()) * config.font_size * 0.5;
  double x = config.margin_left;
  if (slot == Slot::Center) x = (box.width - tw) * 0.5;
  if (slot == Slot::Right) x = box.width - config.margin_right - tw;
  // Text estimated wider than its room would start left of the margin or off the page; it starts
  // at the left margin instead and runs over to the right.
  if (slot != Slot::Left && x < config.margin_left) x = config.margin_left;
  content::TextBlock block;
  block.text = text;
  block.font_size = config.font_size;
  block.color = config.color;
  block.line_height = 1.2;
  block.font = map_font_name(config.font_name);
  // The x computed above is relative to the page box, whose corner need not be at the origin.
  block.x = box.x + x;
  block.y = baseline;
  block.max_width = 0;
  content::add_text(doc, page, block);
}

// The format is told from the leading bytes alone, with no file name or declared type involved.
// The size tests come first so that short input is never read past its end.
images::Image read_image(Bytes bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return images::Image::from_jpeg(std::move(bytes));
  constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
  if (bytes.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin()))
    return images::Image::from_png(bytes);
  fail("Unsupported image format (use JPEG or PNG)");
}

}  // namespace

std::vector<std::size_t> parse_custom_pages(std::string_view text, std::size_t page_count) {
  std::vector<std::size_t> pages;
  const std::uint64_t last = page_count;
  for (std::string_view piece : split(text, ',')) {
    piece = convert::trim_white_space(piece);
    if (piece.empty()) continue;
    std::uint64_t from = 0, to = 0;
    if (piece.find('-') != std::string_view::npos) {
      const auto parts = split(piece, '-');
      // An open range such as "-5" splits into an empty part and "5" and is dropped because the
      // empty part is no number; "1-2-3" has three parts and is dropped here.
      if (parts.size() != 2) continue;
      const auto a = page_number(parts[0]);
      const auto b = page_number(parts[1]);
      if (!a || !b || *a > *b) continue;
      from = *a;
      to = *b;
    } else if (const auto n = page_number(piece)) {
      from = to = *n;
    } else {
      continue;
    }
    // Clamped before enumerating: "1-4000000000" costs the document's pages.
    from = std::max<std::uint64_t>(from, 1);
    // After both clamps, a piece wholly outside the document has from above to and adds nothing:
    // in 10 pages, "0" becomes 1 to 0 and "12" becomes 12 to 10.
    to = std::min(to, last);
    for (std::uint64_t n = from; n <= to; ++n) pages.push_back(static_cast<std::size_t>(n - 1));
  }
  // For 10 pages, "5, 1-3, 9-7" has collected 4, 0, 1, 2 by now and returns 0, 1, 2, 4.
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

std::string resolve_hf_macros(std::string_view text, std::int64_t page_number, std::size_t page_count,
                              std::string_view file_name, std::chrono::year_month_day date) {
  std::string out(text);
  replace_all(out, "{page}", std::to_string(page_number));
  replace_all(out, "{pages}", std::to_string(page_count));
  replace_all(out, "{date}",
              fmt::format("{:02}/{:02}/{}", static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(date.year())));
  // Replaced last, so a file name that itself contains "{page}" or "{date}" is printed as it is.
  replace_all(out, "{filename}", file_name);
  return out;
}

std::chrono::year_month_day utc_today() {
  using namespace std::chrono;
  const auto today = floor<days>(system_clock::now());
  const sys_days epoch{year{1970} / January / 1};
  return year_month_day{today < epoch ? epoch : today};
}

void add_watermark(AppState& state, const WatermarkParams& params) {
  const watermark::TextWatermark mark = watermark_of(params);
  edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const std::vector<std::size_t> pages = watermark_pages(params, doc.page_count());
    ProgressReporter progress(state, "add_watermark", pages.size());
    for (const std::size_t page : pages) {
      // One page per call, so that progress can advance between pages.
      watermark::add_text_watermark(doc, mark, watermark::CustomPages{{page}});
      progress.advance();
    }
  });
}

void insert_image_at(AppState& state, std::size_t page, double x, double y, double width, double height,
                     std::string_view image_base64) {
  // Measured on the text, so an oversized payload is never decoded.
  if (base64_decoded_size(image_base64) > kMaxImageBytes) fail("Image data is larger than 100 MiB");
  Bytes bytes;
  try {
    bytes = base64_decode(image_base64);
  } catch (const std::invalid_argument& e) {
    fail(fmt::format("Invalid image data: {}", e.what()));
  }
  if (bytes.empty()) fail("Image data is empty");
  // Size, decoding and emptiness are checked before the edit begins; the image format is checked
  // inside it, before anything is embedded.
  edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const images::Image image = read_image(std::move(bytes));
    const page::PageInfo info = doc.page_info(page);
    const ObjectId id = images::embed_image(doc, image);
    images::place_image_rotated(doc, page, id, {x, y, width, height}, image.width, image.height, info.rotation);
  });
}

void add_header_footer(AppState& state, const HeaderFooterConfig& config, std::chrono::year_month_day today) {
  const std::string file_name = document_file_name(state);
  edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const std::size_t count = doc.page_count();
    const std::vector<std::size_t> pages = header_pages(config, count);
    ProgressReporter progress(state, "add_header_footer", pages.size());
    const std::pair<const std::string*, Slot> header[] = {
        {&config.header_left, Slot::Left}, {&config.header_center, Slot::Center}, {&config.header_right, Slot::Right}};
    const std::pair<const std::string*, Slot> footer[] = {
        {&config.footer_left, Slot::Left}, {&config.footer_center, Slot::Center}, {&config.footer_right, Slot::Right}};
    // The printed number follows the page's place in the document, not the count of pages stamped:
    // with a start of 1 and the even range, the first stamped page has index 1 and shows 2.
    // {pages} is likewise the whole document's count.
    for (const std::size_t page : pages) {
      const watermark::PageDimensions box = watermark::get_page_dimensions(doc, doc.page_id(page));
      // Wrapping past the largest number, as a page count never does.
      const std::int64_t number = static_cast<std::int64_t>(
          static_cast<std::uint64_t>(config.start_page_number) + static_cast<std::uint64_t>(page));
      // Header baselines are measured down from the top edge of the box and footer baselines up
      // from its bottom: on a box 792 high at y 0, margins of 36 give 756 and 36.
      for (const auto& [text, slot] : header) {
        draw_slot(doc, page, config, resolve_hf_macros(*text, number, count, file_name, today), slot, box,
                  box.y + box.height - config.margin_top);
      }
      for (const auto& [text, slot] : footer) {
        draw_slot(doc, page, config, resolve_hf_macros(*text, number, count, file_name, today), slot, box,
                  box.y + config.margin_bottom);
      }
      progress.advance();
    }
  });
  // The state the header left: removal undoes it only while nothing came after.
  *lock_or_recover(*state.header_footer_added) = state.doc_generation.load();
}

void remove_header_footer(AppState& state) {
  // The value is copied out and the temporary guard released at the end of this statement, so the
  // lock is not held while undo runs.
  const std::optional<std::uint64_t> added = *lock_or_recover(*state.header_footer_added);
  if (!added || *added != state.doc_generation.load()) fail(kNothingToRemove);
  undo(state);
}

std::uint64_t add_bates_numbers(AppState& state, const std::string& prefix, const std::string& suffix,
                                std::uint64_t start, std::uint64_t digits, double font_size,
                                const std::string& position) {
  return edit_transaction(state, Permission::Modify, [&](Document& doc) {
    const std::size_t count = doc.page_count();
    // The last number is start + count - 1, and the test is arranged so that it cannot overflow
    // itself; count > 0 keeps count - 1 from wrapping in an empty document. With the largest start
    // and 2 pages, 1 > 0 throws before any page is stamped.
    if (count > 0 && count - 1 > std::numeric_limits<std::uint64_t>::max() - start)
      throw PdfError::other("Bates numbers would run past the largest number");
    const auto width = static_cast<std::size_t>(digits);
    ProgressReporter progress(state, "add_bates_numbers", count);
    for (std::size_t page = 0; page < count; ++page) {
      content::add_bates_numbers(doc, prefix, suffix, font_size, start + page, width, position,
                                 std::vector<std::size_t>{page});
      progress.advance();
    }
    return std::uint64_t{count};
  });
}

}  // namespace quira::app

// Content stamped onto pages of the active document, each command one
// undoable edit with the content-modification permission: text watermarks,
// images placed in a box, header and footer slots with their macros (and
// their removal while the document still is as the header left it) and
// Bates numbers. The engine (content/, markup/)
// writes the content; this module chooses pages, texts and positions.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/app_state.h"

namespace quira::app {

// The watermark dialog's settings; absent values take the command's defaults.
struct WatermarkParams {
  std::string text;
  std::optional<double> font_size;
  std::optional<double> rotation;
  std::optional<double> opacity;
  std::optional<std::array<double, 3>> color;
  std::optional<std::string> h_align;
  std::optional<std::string> v_align;
  std::optional<std::string> pages_type;
  std::optional<std::vector<std::uint64_t>> custom_pages;
  bool operator==(const WatermarkParams&) const = default;
};

// The header and footer dialog's settings.
struct HeaderFooterConfig {
  std::string header_left;
  std::string header_center;
  std::string header_right;
  std::string footer_left;
  std::string footer_center;
  std::string footer_right;
  double font_size = 10;
  std::string font_name;
  std::array<double, 3> color{0, 0, 0};
  double margin_top = 0;
  double margin_bottom = 0;
  double margin_left = 0;
  double margin_right = 0;
  std::int64_t start_page_number = 1;
  std::string page_range;
  std::string custom_pages;
  bool operator==(const HeaderFooterConfig&) const = default;
};

// Decoded image bytes above this are refused before any edit.
inline constexpr std::size_t kMaxImageBytes = std::size_t{100} << 20;

// 0-based page indices of a one-based list such as "5, 1-3, 9-7": each
// range clamped to the document first, then sorted without duplicates;
// what does not read is left out.
std::vector<std::size_t> parse_custom_pages(std::string_view text, std::size_t page_count);
// The slot text with {page}, {pages}, {date} (MM/DD/YYYY) and {filename}
// replaced, in that order.
std::string resolve_hf_macros(std::string_view text, std::int64_t page_number, std::size_t page_count,
                              std::string_view file_name, std::chrono::year_month_day date);
// Today in UTC; a clock before 1970 counts as 1 January 1970.
std::chrono::year_month_day utc_today();

void add_watermark(AppState& state, const WatermarkParams& params);
// Base64 PNG or JPEG in the box (a size of 0 or less: one point per pixel),
// upright on a rotated page.
void insert_image_at(AppState& state, std::size_t page, double x, double y, double width, double height,
                     std::string_view image_base64);
void add_header_footer(AppState& state, const HeaderFooterConfig& config, std::chrono::year_month_day today);
// Undoes the header edit while the document is still in the state that
// edit left; refuses otherwise.
void remove_header_footer(AppState& state);
// The number of pages stamped.
std::uint64_t add_bates_numbers(AppState& state, const std::string& prefix, const std::string& suffix,
                                std::uint64_t start, std::uint64_t digits, double font_size,
                                const std::string& position);

}  // namespace quira::app

// Numeric spreadsheet cells as display text: the number-format code looked
// up by id (custom codes first, then the built-in table, else "General"),
// classified by a few characters and rendered one of six fixed ways: dates
// in ISO order, times of day, percent, dollars, grouped thousands, plain.
// Codes are not interpreted beyond that; reading the workbook is xlsx_read's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quira::convert::xlsx {

// Decimals a code is rendered with: more only pad with zeros no cell shows,
// while every cell of a sheet would pay for them.
inline constexpr std::size_t kMaxFormatDecimals = 400;

using NumberFormats = std::map<std::uint32_t, std::string>;

// The workbook's date system: serial 0 is 1899-12-31, or 1904-01-01 when
// the workbook says date1904.
enum class DateSystem : std::uint8_t { From1900, From1904 };

// The count of "0" or "#" right after the code's first "."; 0 without one.
std::size_t decimals_in_code(std::string_view code);
std::string format_number(double value, std::uint32_t format_id, const NumberFormats& custom,
                          DateSystem system = DateSystem::From1900);

}  // namespace quira::convert::xlsx

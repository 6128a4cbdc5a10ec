/*
 * Turns a cell's number and its format id into display text. format_number finds the code, then
 * tests it in a fixed order: time of day, date, percent, dollar, grouped thousands, and plain for
 * the rest. The tests overlap, so their order decides the result. Dates go through a day count and
 * a calendar conversion, times through whole seconds split by clock_of. Values become 64-bit
 * integers through saturating casts, because a plain cast of an out-of-range double is undefined.
 */
#include "convert/xlsx_number_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

namespace quira::convert::xlsx {

namespace {

constexpr std::array<std::pair<std::uint32_t, std::string_view>, 24> kBuiltinCodes{{
    {9, "0%"},
    {10, "0.00%"},
    {11, "0.00E+00"},
    {12, "# ?/?"},
    {13, "# ?\?/??"},
    {14, "m/d/yyyy"},
    {15, "d-mmm-yy"},
    {16, "d-mmm"},
    {17, "mmm-yy"},
    {18, "h:mm AM/PM"},
    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},
    {21, "h:mm:ss"},
    {22, "m/d/yyyy h:mm"},
    {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"},
    {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"},
    {44, "_($* #,##0.00_)"},
    {45, "mm:ss"},
    {46, "[h]:mm:ss"},
    {47, "mmss.0"},
    {48, "##0.0E+0"},
    {49, "@"},
}};

// Days from 1899-12-31 to 1904-01-01: serial 0 of the 1904 date system.
constexpr double k1904Offset = 1462;

std::string_view code_for(std::uint32_t id, const NumberFormats& custom) {
  if (auto found = custom.find(id); found != custom.end()) return found->second;
  for (const auto& [builtin, code] : kBuiltinCodes)
    if (builtin == id) return code;
  return "General";
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower-cased, square-bracket sections left out.
std::string lowered_without_brackets(std::string_view code) {
  // Brackets go because a colour name holds date letters: the d of [Red] in id 38 would otherwise
  // make a grouped number a date. A bracket without its end drops the rest of the code.
  std::string out;
  bool in_bracket = false;
  for (char c : code) {
    if (in_bracket) {
      in_bracket = c != ']';
    } else if (c == '[') {
      in_bracket = true;
    } else {
      out += lower_ascii(c);
    }
  }
  return out;
}

// Must run after time_code has declined the code: the AM/PM of a pure time holds m/ and would pass
// here as a month.
bool is_date_code(std::string_view code) {
  const std::string lower = lowered_without_brackets(code);
  return lower.find('y') != std::string::npos || lower.find("m/") != std::string::npos ||
         lower.find('d') != std::string::npos;
}

struct TimeCode {
  bool seconds = false;  // shows HH:MM:SS, else HH:MM
  bool elapsed = false;  // [h]: whole hours, not the hour of the day
};

// A code whose fields are only hours, minutes and seconds: AM/PM, quoted
// literals, escaped, padding and fill characters and bracket sections set
// aside ("[h]" marks elapsed hours). At least an h or an s, since "mm"
// alone is a month.
std::optional<TimeCode> time_code(std::string_view code) {
  TimeCode time;
  bool hours_or_seconds = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = lower_ascii(code[i]);
    const std::string_view rest = code.substr(i);
    if (c == '[') {
      const std::size_t end = code.find(']', i);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hH") == std::string_view::npos)
        time.elapsed = hours_or_seconds = true;
      i = end;
    } else if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Takes the next character along with the mark, so an escaped letter is not judged as a
      // field. A mark at the very end just ends the loop.
      ++i;
    } else if (rest.size() >= 5 && lower_ascii(rest[0]) == 'a' && lower_ascii(rest[1]) == 'm' &&
               rest[2] == '/' && lower_ascii(rest[3]) == 'p' && lower_ascii(rest[4]) == 'm') {
      i += 4;
    } else if (rest.size() >= 3 && c == 'a' && rest[1] == '/' && lower_ascii(rest[2]) == 'p') {
      i += 2;
    } else if (c == 'h' || c == 's') {
      hours_or_seconds = true;
      time.seconds = time.seconds || c == 's';
    } else if (c != 'm' && ((c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80)) {
      // Any other letter or a non-ASCII byte rules the code out: m/d/yyyy h:mm stops at its d,
      // General at its G. An m neither qualifies nor rejects.
      return std::nullopt;
    }
  }
  if (!hours_or_seconds) return std::nullopt;
  return time;
}

// Exact as a double, while the largest int64 is not, so the casts below compare against this
// instead.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Toward zero, saturating at the bounds; NaN gives 0.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (v < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t saturating_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 2 * kTwoTo63) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Division in C++ cuts toward zero; this rounds down, so day -1 falls in era -1. b must not be 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The date `days` after 1899-12-31 in the proleptic Gregorian calendar, by
// 400-year eras counted from 0000-03-01 (split so no sum overflows).
Civil civil_from_serial_days(std::int64_t days) {
  constexpr std::int64_t kEra = 146'097;
  constexpr std::int64_t kFrom0000March = 693'900;  // 0000-03-01 to 1899-12-31
  const std::int64_t era_part = floor_div(days, kEra);
  // For day 1, shifted is 693901, era 4, doe 109513, yoe 299, doy 306 and mp 10, which gives
  // 1900-01-01.
  const std::int64_t shifted = days - era_part * kEra + kFrom0000March;
  const std::int64_t era = era_part + shifted / kEra;
  const std::int64_t doe = shifted % kEra;
  // Removes the leap days passed so far, so that dividing by 365 gives the year of the era, 0 to
  // 399. The last term keeps day 146096, the leap day that ends the era, in year 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, so the leap day comes last in the year; 153 is the length of the
  // five months from March.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

struct Clock {
  std::int64_t hour, minute, second;
};

// Whole seconds split into hours, minutes and seconds, none below 0;
// `wrap_days` keeps the hour within the day.
Clock clock_of(std::int64_t s, bool wrap_days) {
  // With wrap_days, 86400 seconds give 00:00:00, as for a time just before midnight that rounds
  // up; without it, 129600 seconds give 36:00:00.
  Clock c{s / 3600 - (wrap_days ? 24 * (s / 86400) : 0), s / 60 - 60 * (s / 3600), s - 60 * (s / 60)};
  c.hour = std::max<std::int64_t>(c.hour, 0);
  c.minute = std::max<std::int64_t>(c.minute, 0);
  c.second = std::max<std::int64_t>(c.second, 0);
  return c;
}

// Seconds of the value's time of day, rounded half away from zero.
std::int64_t seconds_of_day(double value) {
  // Subtracting the floor gives negative values a time of day too: -0.25 leaves 0.75, or 64800
  // seconds. An infinity leaves NaN, hence 0.
  return saturating_i64(std::round((value - std::floor(value)) * 86400));
}

std::string format_date(double value, bool with_time) {
  const std::int64_t n = saturating_i64(std::floor(value));
  // Serials count a 29 February 1900 that the calendar lacks, so those from 60 on step back one:
  // 59 and 60 both give 1900-02-28, 61 gives 1900-03-01.
  const Civil date = civil_from_serial_days(n >= 60 ? n - 1 : n);
  if (!with_time) return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
  const Clock t = clock_of(seconds_of_day(value), true);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month, date.day, t.hour, t.minute,
                     t.second);
}

std::string format_time(double value, TimeCode code) {
  // Rounding comes before the split, so 59.6 seconds carry into the minute. A negative elapsed
  // time shows as zero.
  const Clock t = code.elapsed
                      ? clock_of(std::max<std::int64_t>(saturating_i64(std::round(value * 86400)), 0), false)
                      : clock_of(seconds_of_day(value), true);
  if (code.seconds) return fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
  return fmt::format("{:02}:{:02}", t.hour, t.minute);
}

// Correctly rounded fixed-point text, never the locale's.
std::string with_decimals(double value, std::size_t decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Room for the 309 integer digits of the largest double, the capped decimals, sign and point, so
  // the conversion cannot run out of space.
  std::array<char, 16 + 309 + kMaxFormatDecimals> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed,
                    static_cast<int>(std::min(decimals, kMaxFormatDecimals)));
  return std::string(buffer.data(), result.ptr);
}

// Expects 0 or more, as a minus sign would be counted as a digit; format_thousands passes the
// magnitude.
std::string grouped(std::int64_t digits_of) {
  const std::string digits = std::to_string(digits_of);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string format_thousands(double value, std::size_t decimals) {
  const std::string_view sign = value < 0 ? "-" : "";
  const double m = std::fabs(value);
  std::int64_t i = saturating_i64(m);
  if (decimals == 0) return fmt::format("{}{}", sign, grouped(i));
  const double scale = std::pow(10.0, static_cast<double>(decimals));
  std::uint64_t f = saturating_u64(std::round((m - static_cast<double>(i)) * scale));
  // The fraction can round up to a whole: 1999.996 with two decimals gives i 1999 and f 100, which
  // becomes 2,000.00.
  if (static_cast<double>(f) == scale && decimals <= 19) {
    if (i < std::numeric_limits<std::int64_t>::max()) ++i;
    f = 0;
  }
  return fmt::format("{}{}.{:0{}}", sign, grouped(i), f, decimals);
}

std::string format_plain(double value, std::string_view code) {
  // NaN and the infinities fail this test, since their difference is NaN, and go on to
  // with_decimals, which spells them out.
  if (value - std::trunc(value) == 0) return std::to_string(saturating_i64(value));
  return with_decimals(value, std::max<std::size_t>(decimals_in_code(code), 2));
}

}  // namespace

std::size_t decimals_in_code(std::string_view code) {
  const std::size_t point = code.find('.');
  if (point == std::string_view::npos) return 0;
  std::size_t count = 0;
  for (std::size_t i = point + 1; i < code.size() && (code[i] == '0' || code[i] == '#'); ++i) ++count;
  return count;
}

std::string format_number(double value, std::uint32_t format_id, const NumberFormats& custom,
                          DateSystem system) {
  const std::string_view code = code_for(format_id, custom);
  if (const auto time = time_code(code)) return format_time(value, *time);
  if (is_date_code(code)) {
    // The offset includes the 29 February 1900 that format_date takes off again: serial 0 becomes
    // 1462, then day 1461, which is 1904-01-01.
    if (system == DateSystem::From1904) value += k1904Offset;
    return format_date(value, lowered_without_brackets(code).find('h') != std::string::npos);
  }
  const std::size_t decimals = std::min(decimals_in_code(code), kMaxFormatDecimals);
  if (code.find('%') != std::string_view::npos) return with_decimals(value * 100, decimals) + "%";
  // Tested before the grouping code, which id 44 also contains; two decimals are shown whatever
  // the code says.
  if (code.find('$') != std::string_view::npos) return "$" + with_decimals(value, 2);
  if (code.find("#,##0") != std::string_view::npos) return format_thousands(value, decimals);
  return format_plain(value, code);
}

}  // namespace quira::convert::xlsx

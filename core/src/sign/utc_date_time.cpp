/*
 * Converts UTC times between calendar fields, Unix seconds and the texts used in DER, PDF and ISO
 * 8601. Shifting goes through Unix seconds, so that minutes carry correctly into days, months and
 * years. Both calendar conversions count years from 1 March within 400-year eras of 146097 days,
 * and one undoes the other.
 */
#include "sign/utc_date_time.h"

#include <tuple>

#include <fmt/format.h>

#include "pdf/text_string.h"
#include "sign/der.h"

namespace quira::cms {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 2024-03-01 the era is 5, yoe 24, doy 0 and doe 8766, giving 730485 + 8766 - 719468 = 19783
  // days.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are lowered first: year -1 falls in era -1
  // with yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // (153 * n + 2) / 5 is the number of days before month n counted from March: 0, 31, 61 and so
  // on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds down where truncation rounded up. Second -1 thus belongs to day -1, leaving 86399
  // seconds, or 23:59:59.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// An unsigned decimal field at a fixed place; a leading '+' is accepted as
// a standard integer parser accepts it.
std::optional<unsigned> field(std::string_view text, std::size_t pos, std::size_t width) {
  // substr throws if pos is past the end, so the caller checks the text's length first. The sign
  // uses up part of the width: "+5" reads as 5.
  std::string_view digits = text.substr(pos, width);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (!c.value) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

UtcDateTime UtcDateTime::from_unix_seconds(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t rem = seconds - days * kSecondsPerDay;
  // Hinnant's civil_from_days: years that start on 1 March, eras of 400 years.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. For day 19783, doe is 8766 and (8766 - 6) /
  // 365 gives year 24 of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 counted from March are January and February; they belong to the next calendar
  // year, hence the (m <= 2) added below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  UtcDateTime t;
  t.year = static_cast<std::int32_t>(y);
  t.month = static_cast<std::uint8_t>(m);
  t.day = static_cast<std::uint8_t>(d);
  t.hour = static_cast<std::uint8_t>(rem / 3600);
  t.minute = static_cast<std::uint8_t>(rem % 3600 / 60);
  t.second = static_cast<std::uint8_t>(rem % 60);
  return t;
}

std::optional<UtcDateTime> UtcDateTime::from_der_time(std::uint8_t tag, ByteView content) {
  const std::string_view text = as_chars(content);
  if (!valid_utf8(text)) return std::nullopt;
  const bool utc = tag == 0x17;
  if (!utc && tag != 0x18) return std::nullopt;
  const std::size_t year_width = utc ? 2 : 4;
  // The shortest text has all fields down to the seconds: 12 characters for UTCTime, 14 for
  // GeneralizedTime. This also keeps the field positions below in range.
  if (text.size() < year_width + 10) return std::nullopt;
  auto year = field(text, 0, year_width);
  auto month = field(text, year_width, 2);
  auto day = field(text, year_width + 2, 2);
  auto hour = field(text, year_width + 4, 2);
  auto minute = field(text, year_width + 6, 2);
  auto second = field(text, year_width + 8, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  UtcDateTime t;
  // Two-digit years pivot at 50: 49 is 2049 and 50 is 1950.
  t.year = static_cast<std::int32_t>(utc ? (*year < 50 ? 2000 + *year : 1900 + *year) : *year);
  t.month = static_cast<std::uint8_t>(*month);
  t.day = static_cast<std::uint8_t>(*day);
  t.hour = static_cast<std::uint8_t>(*hour);
  t.minute = static_cast<std::uint8_t>(*minute);
  t.second = static_cast<std::uint8_t>(*second);
  return t;
}

std::int64_t UtcDateTime::to_unix_seconds() const {
  return days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

UtcDateTime UtcDateTime::shifted_by_minutes(std::int32_t minutes) const {
  // An hour added to 2024-02-29 23:30 gives 2024-03-01 00:30.
  return from_unix_seconds(to_unix_seconds() + static_cast<std::int64_t>(minutes) * 60);
}

std::string UtcDateTime::to_iso8601() const {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, hour, minute, second);
}

std::string UtcDateTime::to_pdf_date_with_offset(std::int32_t offset_minutes) const {
  const UtcDateTime local = shifted_by_minutes(offset_minutes);
  // Widened before negating, because the lowest 32-bit value has no positive counterpart. The sign
  // is written apart, so -30 minutes gives -00'30' and -330 gives -05'30'.
  const std::int64_t magnitude = offset_minutes < 0 ? -static_cast<std::int64_t>(offset_minutes) : offset_minutes;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", local.year, local.month, local.day,
                     local.hour, local.minute, local.second, offset_minutes < 0 ? '-' : '+', magnitude / 60,
                     magnitude % 60);
}

std::string UtcDateTime::to_pdf_date_utc() const {
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}Z", year, month, day, hour, minute, second);
}

Bytes UtcDateTime::to_der_time() const {
  // Exactly the years a two-digit year can express under the pivot in from_der_time; others need
  // the four-digit form.
  if (year >= 1950 && year <= 2049) {
    const std::string text =
        fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}Z", year % 100, month, day, hour, minute, second);
    return der_tlv(0x17, as_bytes(text));
  }
  const std::string text = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", year, month, day, hour, minute, second);
  return der_tlv(0x18, as_bytes(text));
}

bool before_to_the_minute(const UtcDateTime& a, const UtcDateTime& b) {
  // The tuples compare field by field from the year down. Seconds are left out, so 10:05:01 is not
  // before 10:05:59.
  return std::tie(a.year, a.month, a.day, a.hour, a.minute) < std::tie(b.year, b.month, b.day, b.hour, b.minute);
}

}  // namespace quira::cms

// UTC calendar time of the signature code: made from the clock, read from
// DER times, and written as ISO 8601, as DER times and as PDF dates with a
// local offset. Proleptic Gregorian, no leap seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pdf/object.h"

namespace quira::cms {

struct UtcDateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  static UtcDateTime from_unix_seconds(std::int64_t seconds);
  // A UTCTime (0x17) or GeneralizedTime (0x18); digits read from fixed
  // places, whatever follows the seconds ignored. Fields are not range-checked.
  static std::optional<UtcDateTime> from_der_time(std::uint8_t tag, ByteView content);

  std::int64_t to_unix_seconds() const;
  UtcDateTime shifted_by_minutes(std::int32_t minutes) const;
  // 2024-01-31T14:05:09Z
  std::string to_iso8601() const;
  // D:20240131193509+05'30' for offset 330: the local time and its offset.
  std::string to_pdf_date_with_offset(std::int32_t offset_minutes) const;
  // D:20240131140509Z
  std::string to_pdf_date_utc() const;
  // UTCTime for the years 1950 to 2049, GeneralizedTime otherwise.
  Bytes to_der_time() const;

  friend bool operator==(const UtcDateTime&, const UtcDateTime&) = default;
};

// Earlier than the other, looking at year to minute and ignoring the seconds.
bool before_to_the_minute(const UtcDateTime& a, const UtcDateTime& b);

}  // namespace quira::cms

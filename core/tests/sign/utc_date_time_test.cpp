// UTC calendar times: from the clock, from DER times, shifted, and written
// in the four forms the signatures use.
#include "sign/utc_date_time.h"

#include <gtest/gtest.h>

namespace quira::cms {
namespace {

// Tag 17 is UTCTime with a two-digit year, tag 18 GeneralizedTime with four digits. The result is
// empty when the text or the tag is not accepted.
std::optional<UtcDateTime> der_time(std::uint8_t tag, std::string_view text) {
  return UtcDateTime::from_der_time(tag, as_bytes(text));
}

TEST(UtcDateTime, FromDerTimes) {
  // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950. In a GeneralizedTime the
  // fraction is dropped and the final Z may be absent.
  const struct {
    std::uint8_t tag;
    std::string text;
    std::optional<std::string> iso;
  } cases[] = {
      {0x17, "491231235959Z", "2049-12-31T23:59:59Z"},
      {0x17, "500101000000Z", "1950-01-01T00:00:00Z"},
      {0x18, "20240229120000.123Z", "2024-02-29T12:00:00Z"},
      {0x18, "20240229120000", "2024-02-29T12:00:00Z"},
      {0x17, "49123123595", std::nullopt},  // 11 characters
      {0x18, "2024022912000", std::nullopt},
      {0x17, "4912312359x9Z", std::nullopt},
      {0x17, "+912312359+5Z", "2009-12-31T23:59:05Z"},  // a leading plus per field, as integer parsers take it
      {0x04, "491231235959Z", std::nullopt},
      {0x17, "\xFF" "91231235959Z", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto time = der_time(c.tag, c.text);
    // Stops the test when only one side has a value, so the dereference of c.iso below is reached
    // only when both have one.
    ASSERT_EQ(time.has_value(), c.iso.has_value()) << c.text;
    if (time) {
      EXPECT_EQ(time->to_iso8601(), *c.iso) << c.text;
    }
  }
}

TEST(UtcDateTime, FromUnixSecondsAndBack) {
  // Minus one second has to borrow from the day before, so days must round down and not toward
  // zero. The last row is the first second of year 1.
  const struct {
    std::int64_t seconds;
    std::string iso;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {-1, "1969-12-31T23:59:59Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {1706709909, "2024-01-31T14:05:09Z"},
               {-62135596800, "0001-01-01T00:00:00Z"}};
  for (const auto& c : cases) {
    const UtcDateTime t = UtcDateTime::from_unix_seconds(c.seconds);
    EXPECT_EQ(t.to_iso8601(), c.iso) << c.seconds;
    EXPECT_EQ(t.to_unix_seconds(), c.seconds) << c.iso;
  }
}

TEST(UtcDateTime, ShiftsAndPdfDates) {
  const UtcDateTime march = *der_time(0x18, "20240301000000Z");
  EXPECT_EQ(march.shifted_by_minutes(-1).to_iso8601(), "2024-02-29T23:59:00Z");
  const UtcDateTime t = *der_time(0x18, "20240131140509Z");
  // The time is shifted to local time before it is written: 330 minutes are 5 h 30, so 14:05
  // becomes 19:35. Below, -300 moves 03:00 on 1 January back to 22:00 in the old year.
  EXPECT_EQ(t.to_pdf_date_with_offset(330), "D:20240131193509+05'30'");
  EXPECT_EQ(t.to_pdf_date_with_offset(0), "D:20240131140509+00'00'");
  EXPECT_EQ(der_time(0x18, "20240101030000Z")->to_pdf_date_with_offset(-300), "D:20231231220000-05'00'");
  EXPECT_EQ(t.to_pdf_date_utc(), "D:20240131140509Z");
}

TEST(UtcDateTime, DerTimeTypeByYear) {
  // Years 1950 to 2049 are written as UTCTime with 13 characters (0D), others as GeneralizedTime
  // with 15 (0F). The literals are split after the length because a hex escape would swallow the
  // digits that follow.
  const struct {
    std::string time;
    std::string encoding;
  } cases[] = {{"20491231235959Z", "\x17\x0D" "491231235959Z"},
               {"20500101000000Z", "\x18\x0F" "20500101000000Z"},
               {"19491231235959Z", "\x18\x0F" "19491231235959Z"},
               {"19500101000000Z", "\x17\x0D" "500101000000Z"}};
  for (const auto& c : cases) {
    const Bytes der = der_time(0x18, c.time)->to_der_time();
    EXPECT_EQ(std::string(der.begin(), der.end()), c.encoding) << c.time;
  }
}

TEST(UtcDateTime, BeforeToTheMinuteIgnoresSeconds) {
  // 12:30:59 is not before another time within 12:30, but it is before 12:31:00, just one second
  // later.
  const UtcDateTime end = *der_time(0x18, "20300101123059Z");
  EXPECT_FALSE(before_to_the_minute(end, *der_time(0x18, "20300101123010Z")));
  EXPECT_FALSE(before_to_the_minute(end, *der_time(0x18, "20300101123059Z")));
  EXPECT_TRUE(before_to_the_minute(end, *der_time(0x18, "20300101123100Z")));
}

}  // namespace
}  // namespace quira::cms

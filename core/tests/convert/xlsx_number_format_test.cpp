// Numeric cells as text: every rule of the formatter in one table (built-in
// and custom codes, dates in both date systems, times of day and elapsed
// hours, grouped thousands with their carry, locale-free rounding) and the
// decimals a code asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "convert/xlsx_number_format.h"

namespace quira::convert::xlsx {
namespace {

TEST(XlsxNumberFormat, EveryRuleAsOneTable) {
  const NumberFormats custom{{164, "$#,##0.00"},
                             {165, "0.000"},
                             {166, "0.0"},
                             {167, "0.00\"kg\""},
                             {168, "[$-409]h:mm:ss AM/PM"},
                             {169, "[Red]0.00"},
                             {170, "yyyy-mm-dd hh:mm"}};
  const NumberFormats replacing{{10, "0.0"}, {14, "0.00"}};
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::uint32_t id;
    const NumberFormats* formats;
    DateSystem dates;
    std::string expected;
  } cases[] = {
      // General, also for ids outside the built-in table.
      {3, 0, &custom, DateSystem::From1900, "3"},
      {0.5, 0, &custom, DateSystem::From1900, "0.50"},
      {1.23456, 0, &custom, DateSystem::From1900, "1.23"},
      {-2, 0, &custom, DateSystem::From1900, "-2"},
      {1234.5, 4, &custom, DateSystem::From1900, "1234.50"},
      {1e20, 0, &custom, DateSystem::From1900, "9223372036854775807"},
      {kNan, 0, &custom, DateSystem::From1900, "NaN"},
      {kInf, 0, &custom, DateSystem::From1900, "inf"},
      {-kInf, 0, &custom, DateSystem::From1900, "-inf"},
      // Correctly rounded, never the locale's: 0.125 ties to even, 2.675 lies below its tie.
      {0.125, 0, &custom, DateSystem::From1900, "0.12"},
      {2.675, 0, &custom, DateSystem::From1900, "2.67"},
      // Percent.
      {0.5, 9, &custom, DateSystem::From1900, "50%"},
      {0.1234, 10, &custom, DateSystem::From1900, "12.34%"},
      // Dates: ISO order whatever the code's own, time only with an "h".
      {45292, 14, &custom, DateSystem::From1900, "2024-01-01"},
      {45292.75, 14, &custom, DateSystem::From1900, "2024-01-01"},
      {45292.75, 22, &custom, DateSystem::From1900, "2024-01-01 18:00:00"},
      {60, 14, &custom, DateSystem::From1900, "1900-02-28"},
      {61, 14, &custom, DateSystem::From1900, "1900-03-01"},
      {1, 14, &custom, DateSystem::From1900, "1900-01-01"},
      {0, 14, &custom, DateSystem::From1900, "1899-12-31"},
      {2958465, 15, &custom, DateSystem::From1900, "9999-12-31"},
      {45292.99999999, 22, &custom, DateSystem::From1900, "2024-01-01 00:00:00"},
      {45292.5, 170, &custom, DateSystem::From1900, "2024-01-01 12:00:00"},
      // The 1904 date system: serial 0 is 1904-01-01.
      {0, 14, &custom, DateSystem::From1904, "1904-01-01"},
      {43830, 14, &custom, DateSystem::From1904, "2024-01-01"},
      {43830.25, 22, &custom, DateSystem::From1904, "2024-01-01 06:00:00"},
      // Times of day and elapsed hours (AM/PM set aside, 24-hour clock).
      {0.5, 20, &custom, DateSystem::From1900, "12:00"},
      {0.5, 18, &custom, DateSystem::From1900, "12:00"},
      {0.75, 19, &custom, DateSystem::From1900, "18:00:00"},
      {45292.5 + 1.0 / 86400, 21, &custom, DateSystem::From1900, "12:00:01"},
      {0.5, 45, &custom, DateSystem::From1900, "12:00:00"},
      {1.5, 46, &custom, DateSystem::From1900, "36:00:00"},
      {0.25, 47, &custom, DateSystem::From1900, "06:00:00"},
      {0.75, 168, &custom, DateSystem::From1904, "18:00:00"},
      {0.99999999, 20, &custom, DateSystem::From1900, "00:00"},
      // Grouped thousands, with the carry of a fraction that rounds up.
      {1234, 38, &custom, DateSystem::From1900, "1,234"},
      {1234567.891, 37, &custom, DateSystem::From1900, "1,234,567"},
      {-0.5, 37, &custom, DateSystem::From1900, "-0"},
      {1234567.891, 39, &custom, DateSystem::From1900, "1,234,567.89"},
      {999.996, 39, &custom, DateSystem::From1900, "1,000.00"},
      {-0.5, 39, &custom, DateSystem::From1900, "-0.50"},
      {1234.5, 44, &custom, DateSystem::From1900, "$1234.50"},
      // Custom codes.
      {1234.5, 164, &custom, DateSystem::From1900, "$1234.50"},
      {-5, 164, &custom, DateSystem::From1900, "$-5.00"},
      {2.5, 165, &custom, DateSystem::From1900, "2.500"},
      {2, 165, &custom, DateSystem::From1900, "2"},
      {2.25, 166, &custom, DateSystem::From1900, "2.25"},
      {2.5, 167, &custom, DateSystem::From1900, "2.50"},
      {-1.5, 169, &custom, DateSystem::From1900, "-1.50"},
      {0.1234, 10, &replacing, DateSystem::From1900, "0.12"},
      {45292, 14, &replacing, DateSystem::From1900, "45292"},
      // Scientific, fraction and text codes print plainly.
      {12345.678, 11, &custom, DateSystem::From1900, "12345.68"},
      {0.5, 12, &custom, DateSystem::From1900, "0.50"},
      {7, 49, &custom, DateSystem::From1900, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " with id " << c.id);
    EXPECT_EQ(format_number(c.value, c.id, *c.formats, c.dates), c.expected);
  }
}

TEST(XlsxNumberFormat, DecimalsACodeAsksFor) {
  const std::pair<const char*, std::size_t> cases[] = {{"0.00", 2},        {"#,##0.0#", 2}, {"0.00E+00", 2},
                                                       {"0.0_);(0.0)", 1}, {"General", 0},  {"0.", 0},
                                                       {".###0", 4}};
  for (const auto& [code, decimals] : cases) EXPECT_EQ(decimals_in_code(code), decimals) << code;
  // A code asking for a hundred thousand decimals is written with the cap.
  const NumberFormats absurd{{200, "0." + std::string(100'000, '0')}};
  EXPECT_EQ(format_number(1.5, 200, absurd), "1.5" + std::string(kMaxFormatDecimals - 1, '0'));
}

}  // namespace
}  // namespace quira::convert::xlsx

/*
 * Pins down the small pieces the redaction engine builds on: how numbers are written as text, how
 * new resource names are numbered, and which colour fills a removed region. The checks call them
 * directly on an empty document, with no page content involved.
 */
#include "markup/redaction_records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

TEST(FmtNum, WritesIntegersPlainAndOtherNumbersWithFourDecimalsAtMost) {
  // Values that are not finite become 0, and huge ones stop at the limits of a 64-bit integer. A
  // tiny negative keeps its sign as -0.
  const std::pair<double, const char*> cases[] = {
      {3.0000004, "3"},
      {2.5, "2.5"},
      {0.123456, "0.1235"},
      {1.10, "1.1"},
      {-0.00001, "-0"},
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {1e300, "9223372036854775807"},
      {-1e300, "-9223372036854775808"},
      {-1278, "-1278"},
      {0.00004, "0"},
      {-12.75, "-12.75"},
      {2.49999999, "2.5"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(fmt_num(x), text) << x;
}

TEST(Redactor, FreshNamesCountUpFromOne) {
  Document doc = Document::create();
  Redactor r(doc, {});
  EXPECT_EQ(r.fresh_name(), "QuiraRdX1");
  EXPECT_EQ(r.fresh_name(), "QuiraRdX2");
  // The counter holds the next number to hand out, not the last one used.
  EXPECT_EQ(r.name_counter, 3u);
}

TEST(Redactor, FillColourIsTheFirstOverlappingAreasUnlessAllSample) {
  Document doc = Document::create();
  const Area red = testing::area({0, 0, 50, 50}, {1, 0, 0});
  const Area blue = testing::area({10, 10, 60, 60}, {0, 0, 1});
  const Area sampling = testing::area({0, 0, 100, 100}, {1, 1, 1}, true);
  Redactor both(doc, {red, blue});
  EXPECT_EQ(both.fill_for({20, 20, 30, 30}), (Rgb{1, 0, 0}));
  // Red ends at 50, so only blue overlaps here.
  EXPECT_EQ(both.fill_for({55, 55, 58, 58}), (Rgb{0, 0, 1}));
  // Touching along an edge is no overlap: black.
  EXPECT_EQ(both.fill_for({60, 0, 70, 10}), (Rgb{0, 0, 0}));
  EXPECT_EQ(Redactor(doc, {sampling}).fill_for({1, 1, 2, 2}), std::nullopt);
  // One overlapping area that does not sample is enough to get a colour, and it is still the first
  // area's, white.
  EXPECT_EQ(Redactor(doc, {sampling, blue}).fill_for({20, 20, 30, 30}), (Rgb{1, 1, 1}));
  EXPECT_EQ(both.rects, (std::vector<Rect>{red.rect, blue.rect}));
}

}  // namespace
}  // namespace quira::redaction

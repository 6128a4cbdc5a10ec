// The stamp's content stream: number text, the box layouts, fitting and
// cutting, escaping and the date line, checked on the operators written.
#include "sign/signature_stamp.h"

#include <cmath>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

namespace quira::signatures {
namespace {

std::string stamp(const SignatureInfo& info, std::uint16_t rotation, double w, double h) {
  const Bytes out = signature_stamp_content(info, rotation, w, h);
  return std::string(out.begin(), out.end());
}

struct Shown {
  double x, y;
  std::string text;
};

// Every "1 0 0 1 x y Tm" followed by "(text) Tj", in order.
std::vector<Shown> shown_lines(const std::string& stream) {
  static const std::regex line(R"(1 0 0 1 (\S+) (\S+) Tm\n\((.*)\) Tj\n)");
  std::vector<Shown> out;
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
  return out;
}

std::vector<double> font_sizes(const std::string& stream) {
  static const std::regex tf(R"(/Helv (\S+) Tf)");
  std::vector<double> out;
  for (auto it = std::sregex_iterator(stream.begin(), stream.end(), tf); it != std::sregex_iterator(); ++it)
    out.push_back(std::stod((*it)[1]));
  return out;
}

cms::UtcDateTime at(std::int64_t seconds) { return cms::UtcDateTime::from_unix_seconds(seconds); }

TEST(SignatureStamp, NumberText) {
  const struct {
    double value;
    std::string text;
  } cases[] = {{12.5, "12.5"},
               {3.0, "3"},
               {0.0004, "0"},
               {-0.0004, "-0"},
               {0.0625, "0.062"},  // an exact tie goes to even
               {0.1875, "0.188"},
               {-2.25, "-2.25"},
               {1e20, "100000000000000000000"},
               {std::numeric_limits<double>::quiet_NaN(), "0"},
               {std::numeric_limits<double>::infinity(), "0"},
               {-std::numeric_limits<double>::infinity(), "0"}};
  for (const auto& c : cases) EXPECT_EQ(fmt(c.value), c.text) << c.value;
}

TEST(SignatureStamp, BoxesWithoutRoomHoldNoText) {
  SignatureInfo info("Ann");
  EXPECT_EQ(stamp(info, 0, 3.5, 100), "q\nQ\n");
  EXPECT_EQ(stamp(info, 90, 100, 3.5), "q\n0 1 -1 0 100 0 cm\nQ\n");
  EXPECT_EQ(stamp(info, 0, std::numeric_limits<double>::infinity(), 50), "q\nQ\n");
  EXPECT_EQ(stamp(info, 0, std::nan(""), 50), "q\nQ\n");
}

TEST(SignatureStamp, RotationLines) {
  SignatureInfo info("Ann");
  const struct {
    std::uint16_t rotation;
    std::string line;
  } cases[] = {{90, "q\n0 1 -1 0 60 0 cm\nBT\n"},
               {180, "q\n-1 0 0 -1 60 300 cm\nBT\n"},
               {270, "q\n0 -1 1 0 0 300 cm\nBT\n"},
               {45, "q\nBT\n"},
               {0, "q\nBT\n"}};
  for (const auto& c : cases) EXPECT_EQ(stamp(info, c.rotation, 60, 300).rfind(c.line, 0), 0u) << c.rotation;
}

TEST(SignatureStamp, SideBySideOrStacked) {
  SignatureInfo info("Ann Example");
  // 300 x 60: name in the left half, details from the middle on.
  const auto wide = shown_lines(stamp(info, 0, 300, 60));
  ASSERT_GE(wide.size(), 2u);
  EXPECT_EQ(wide.front().text, "Ann Example");
  EXPECT_DOUBLE_EQ(wide.front().x, 3.6);  // pad = min(4, 0.06 * 60)
  EXPECT_DOUBLE_EQ(wide.back().x, 151.8);  // 150 + pad / 2
  // 150 x 150: the name on top, the details below it, both at the left edge.
  const auto square = shown_lines(stamp(info, 0, 150, 150));
  ASSERT_GE(square.size(), 2u);
  EXPECT_DOUBLE_EQ(square.front().x, 4);
  EXPECT_DOUBLE_EQ(square.back().x, 4);
  EXPECT_GT(square.front().y, square.back().y);
  // A page turned by 90: 60 x 300 is laid out as 300 x 60 and turned.
  const std::string turned = stamp(info, 90, 60, 300);
  EXPECT_EQ(turned.rfind("q\n0 1 -1 0 60 0 cm\n", 0), 0u);
  EXPECT_DOUBLE_EQ(shown_lines(turned).back().x, 151.8);
}

TEST(SignatureStamp, BlankNameShowsSignedAndTheDetailsLoseTheTrailingSpace) {
  const auto lines = shown_lines(stamp(SignatureInfo("   "), 0, 300, 60));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Signed");
  EXPECT_EQ(lines[1].text, "Digitally signed by");
}

TEST(SignatureStamp, DetailLinesAndTheirCount) {
  SignatureInfo timed("Ann");
  timed.signing_time = at(1706709909);  // 2024-01-31 14:05:09 UTC
  const struct {
    const char* what;
    SignatureInfo info;
    std::vector<std::string> details;
  } cases[] = {
      {"time, no reason or location", timed, {"Digitally signed by Ann", "Date: 2024.01.31 14:05:09 +00'00'"}},
      {"nothing but the name", SignatureInfo("Ann"), {"Digitally signed by Ann"}},
      {"negative offset", SignatureInfo(timed).with_utc_offset_minutes(-330),
       {"Digitally signed by Ann", "Date: 2024.01.31 08:35:09 -05'30'"}},
      {"offset past midnight", SignatureInfo(timed).with_utc_offset_minutes(840),
       {"Digitally signed by Ann", "Date: 2024.02.01 04:05:09 +14'00'"}},
      {"reason and location", SignatureInfo("Ann").with_reason("Approved").with_location("Oslo"),
       {"Digitally signed by Ann", "Reason: Approved", "Location: Oslo"}},
  };
  for (const auto& c : cases) {
    // A wide, tall box so nothing wraps or is cut.
    const auto lines = shown_lines(stamp(c.info, 0, 1200, 200));
    std::vector<std::string> details;
    for (std::size_t i = 1; i < lines.size(); ++i) details.push_back(lines[i].text);
    EXPECT_EQ(details, c.details) << c.what;
  }
}

TEST(SignatureStamp, EscapesAndWinAnsi) {
  const auto lines =
      shown_lines(stamp(SignatureInfo("Ann").with_reason("a(b)c\\ caf\xC3\xA9 \xE2\x82\xAC"), 0, 1200, 200));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].text, "Reason: a\\(b\\)c\\\\ caf\\351 ?");
  // Line breaks and tabs are word gaps.
  const auto broken = shown_lines(stamp(SignatureInfo("Ann").with_location("North\n\tCape"), 0, 1200, 200));
  EXPECT_EQ(broken.back().text, "Location: North Cape");
}

TEST(SignatureStamp, LongWordsShrinkToTheMinimumAndLowLinesAreDropped) {
  const std::string word(200, 'W');
  // 90 x 12, side by side: the details box runs from y 1 to 11.
  const std::string stream = stamp(SignatureInfo(word).with_reason(word).with_location(word), 0, 90, 12);
  const auto sizes = font_sizes(stream);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 4);  // the name
  EXPECT_EQ(sizes[1], 3);  // the details
  // Six detail lines at 3 points: baselines 8.66, 5.21, 1.76; the fourth,
  // at -1.69, lies below 1 - 0.75 and it and the rest are dropped.
  const auto lines = shown_lines(stream);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, word);
  EXPECT_EQ(lines[1].text, "Digitally signed by");
  EXPECT_EQ(lines[2].text, word);
  EXPECT_EQ(lines[3].text, "Reason:");
  EXPECT_NEAR(lines[3].y, 1.76, 1e-9);
}

TEST(SignatureStamp, WrapsGreedilyWithoutBreakingWords) {
  const TextMeasure count = [](std::string_view text, double) { return static_cast<double>(text.size()); };
  EXPECT_EQ(wrap_words({"aa", "bb", "cc", "dddddddd", "e"}, count, 5, 1),
            (std::vector<std::string>{"aa bb", "cc", "dddddddd", "e"}));
  EXPECT_TRUE(wrap_words({}, count, 5, 1).empty());
  EXPECT_EQ(helvetica_width(" 0", 10), (278 + 556) * 10 / 1000.0);
  EXPECT_EQ(helvetica_width("\xE2\x82\xAC", 1), 0.556);  // "?" after WinAnsi
  EXPECT_EQ(helvetica_width("\xC3\xA9", 1), 0.556);      // codes above 126 measure 556
}

}  // namespace
}  // namespace quira::signatures

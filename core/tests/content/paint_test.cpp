/*
 * Checks that blend mode lookup by name is exact and case-sensitive, with the other spellings
 * tried here falling back to Normal, and that Exclusion counts as separable while Hue does not.
 */
#include "pdf/paint.h"

#include <gtest/gtest.h>

namespace quira {
namespace {

TEST(BlendModeFromName, ExactNamesMapToTheirCodesOthersToNormal) {
  struct Case {
    std::string_view name;
    BlendMode expected;
  } cases[] = {
      {"Normal", BlendMode::Normal},       {"Multiply", BlendMode::Multiply},
      {"ColorDodge", BlendMode::ColorDodge}, {"Exclusion", BlendMode::Exclusion},
      {"Hue", BlendMode::Hue},             {"Luminosity", BlendMode::Luminosity},
      {"Compatible", BlendMode::Normal},   {"normal", BlendMode::Normal},
      {"multiply", BlendMode::Normal},     {"", BlendMode::Normal},
  };
  for (const auto& c : cases) EXPECT_EQ(blend_mode_from_name(c.name), c.expected) << c.name;
  // Pins the numeric code itself, because the name table above would still pass if the enumerators
  // were reordered.
  EXPECT_EQ(static_cast<int>(BlendMode::Luminosity), 15);
  EXPECT_TRUE(is_separable(BlendMode::Exclusion));
  EXPECT_FALSE(is_separable(BlendMode::Hue));
}

}  // namespace
}  // namespace quira

// Logical to visual order for right-to-left replacements.
#include "text_edit/bidi.h"

#include <gtest/gtest.h>

namespace quira::text_edit {
namespace {

// Hebrew alef, bet, gimel; the dagesh point; Arabic-Indic one and two; alif.
#define ALEF "\xD7\x90"
#define BET "\xD7\x91"
#define GIMEL "\xD7\x92"
#define DAGESH "\xD6\xBC"
#define AR_ONE "\xD9\xA1"
#define AR_TWO "\xD9\xA2"
#define ALIF "\xD8\xA7"

TEST(Bidi, LogicalToVisual) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain (text) [1] <x>", "plain (text) [1] <x>"},
      {"", ""},
      {ALEF BET GIMEL, GIMEL BET ALEF},
      {ALEF " abc " BET, BET " abc " ALEF},
      {ALEF "(" BET ")", "(" BET ")" ALEF},
      {BET DAGESH ALEF, ALEF BET DAGESH},
      {ALEF " 123", "123 " ALEF},
      {ALIF " " AR_ONE AR_TWO, AR_ONE AR_TWO " " ALIF},
      {DAGESH ALEF, ALEF DAGESH},  // a mark at the start forms the first cluster
      {ALEF "\xC2\xAB" "x" "\xC2\xBB", "\xC2\xAB" "x" "\xC2\xBB" ALEF},
      {ALEF "\xFF" BET, BET "\xFF" ALEF},  // a byte that is not UTF-8 moves as one cluster
      {"\xFF\xFE", "\xFF\xFE"},
  };
  for (const auto& [logical, visual] : cases) EXPECT_EQ(bidi_logical_to_visual(logical), visual) << logical;
}

TEST(Bidi, RightToLeftTest) {
  EXPECT_FALSE(has_rtl("abc \xC3\xA9 \xE4\xB8\x80"));
  EXPECT_TRUE(has_rtl("abc " ALIF));
  EXPECT_TRUE(has_rtl("\xEF\xAD\x90"));          // U+FB50, an Arabic presentation form
  EXPECT_TRUE(has_rtl("\xF0\x90\xA4\x80"));      // U+10900, Phoenician
  EXPECT_FALSE(has_rtl("\xD7"));                 // a cut sequence is not a letter
}

}  // namespace
}  // namespace quira::text_edit

#undef ALEF
#undef BET
#undef GIMEL
#undef DAGESH
#undef AR_ONE
#undef AR_TWO
#undef ALIF

// The sign-in's random values and the S256 challenge: RFC 7636's own
// vector, and a count of 640,000 drawn characters against the uniform
// distribution, which a modulo draw over bytes would fail.
#include "cloud/pkce.h"

#include <array>
#include <cmath>

#include <gtest/gtest.h>

namespace quira::app::cloud_oauth {
namespace {

TEST(Pkce, ChallengeOfRfc7636AppendixB) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(code_challenge(random_string(kVerifierLength)).size(), 43u);
}

TEST(Pkce, RandomStringsAreUniformOverTheAlphabet) {
  ASSERT_EQ(kRandomAlphabet.size(), 66u);
  constexpr int kStrings = 10'000;
  std::array<long, 256> counts{};
  for (int i = 0; i < kStrings; ++i) {
    const std::string s = random_string(64);
    ASSERT_EQ(s.size(), 64u);
    for (const char c : s) ++counts[static_cast<unsigned char>(c)];
  }
  const double n = kStrings * 64.0, p = 1.0 / 66;
  const double expected = n * p, sigma = std::sqrt(n * p * (1 - p));
  for (int c = 0; c < 256; ++c) {
    if (kRandomAlphabet.find(static_cast<char>(c)) == std::string_view::npos) {
      EXPECT_EQ(counts[c], 0) << "character " << c << " is not in the alphabet";
    } else {
      EXPECT_LE(std::abs(counts[c] - expected), 5 * sigma) << static_cast<char>(c) << ": " << counts[c];
    }
  }
  EXPECT_NE(random_string(kStateLength), random_string(kStateLength));
  EXPECT_EQ(random_string(0), "");
}

}  // namespace
}  // namespace quira::app::cloud_oauth

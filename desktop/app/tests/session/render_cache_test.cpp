// The render cache's bound and its generations.
#include "session/render_cache.h"

#include <gtest/gtest.h>

namespace quira::app {
namespace {

TEST(RenderCache, EvictsTheLeastRecentlyUsedPastTheBudget) {
  RenderCache cache(10);
  const auto g = cache.generation();
  ASSERT_TRUE(cache.insert({0, 720}, "aaaa", g));
  ASSERT_TRUE(cache.insert({1, 720}, "bbbb", g));
  ASSERT_TRUE(cache.find({0, 720}).has_value());  // page 0 is now the most recent
  ASSERT_TRUE(cache.insert({2, 720}, "cccc", g));
  EXPECT_FALSE(cache.find({1, 720}).has_value());
  EXPECT_EQ(cache.find({0, 720}), "aaaa");
  EXPECT_EQ(cache.bytes(), 8u);
  // Replacing an entry counts its new size only; one larger than the whole
  // budget is not kept at all.
  ASSERT_TRUE(cache.insert({0, 720}, "a", g));
  EXPECT_EQ(cache.bytes(), 5u);
  EXPECT_FALSE(cache.insert({3, 720}, "far too large", g));
  EXPECT_EQ(cache.size(), 2u);
}

TEST(RenderCache, AnImageFromBeforeAnEmptyingIsNotStored) {
  RenderCache cache;
  const auto before = cache.generation();
  ASSERT_TRUE(cache.insert({0, 1500}, "old", before));
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(cache.insert({0, 1500}, "rendered before the edit", before));
  EXPECT_FALSE(cache.find({0, 1500}).has_value());
  EXPECT_TRUE(cache.insert({0, 1500}, "new", cache.generation()));
}

TEST(RenderCache, ManyPagesAtSeveralZoomsStayWithinTheBudget) {
  RenderCache cache(1000);
  const std::string image(100, 'x');
  for (std::uint64_t page = 0; page < 2000; ++page) {
    for (std::uint32_t zoom : {720u, 1500u, 3000u}) cache.insert({page, zoom}, image, cache.generation());
  }
  EXPECT_EQ(cache.size(), 10u);
  EXPECT_EQ(cache.bytes(), 1000u);
  EXPECT_TRUE(cache.find({1999, 3000}).has_value());
}

}  // namespace
}  // namespace quira::app

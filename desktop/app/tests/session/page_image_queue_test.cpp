// Page images by address: the path the page view asks for, and the queue
// that renders only the newest waiting request.
#include "session/page_image_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "session/base64.h"
#include "session/viewing.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

// A view path is the page, the resolution in tenths of a dpi, and a tag: 1500 means 150 and 1
// means 0.1. A thumbnail path has only the page and a tag, and the request gets 72 dpi. The tag
// must be present but does not reach the request.
TEST(PageImageQueueTest, PathsGivePageAndResolutionOrNothing) {
  struct Case {
    std::string path;
    std::optional<PageImageRequest> want;
  };
  const std::vector<Case> cases = {
      {"view/0/1500/7", PageImageRequest{0, 150, false}},
      {"view/999/7500/3-1", PageImageRequest{999, 750, false}},
      {"view/2/1/x", PageImageRequest{2, 0.1, false}},
      {"thumbnail/4/0", PageImageRequest{4, 72, true}},
      {"view/2/0/x", std::nullopt},            // no resolution
      {"view/2/1500", std::nullopt},           // no tag
      {"view/2/1500/x/y", std::nullopt},       // a part too many
      {"thumbnail/4/1500/x", std::nullopt},    // a thumbnail has no resolution
      {"page/2/1500/x", std::nullopt},         // no such kind
      {"2/1500/x", std::nullopt},
      {"view/-1/1500/x", std::nullopt},        // a sign
      {"view/ 1/1500/x", std::nullopt},        // a space
      {"view/1/15e2/x", std::nullopt},         // not plain digits
      {"view/1/99999999999/x", std::nullopt},  // beyond 32 bits of tenths
      {"view/99999999999999999999/1500/x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_page_image_path(c.path);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.path;
    // Both sides are empty here, as the line above made sure, so there are no fields to compare.
    if (!got) continue;
    EXPECT_EQ(got->page_index, c.want->page_index) << c.path;
    EXPECT_DOUBLE_EQ(got->dpi, c.want->dpi) << c.path;
    EXPECT_EQ(got->thumbnail, c.want->thumbnail) << c.path;
  }
}

using Result = std::variant<Bytes, std::string>;

// A request whose answer the test waits for.
std::future<Result> ask(PageImageQueue& queue, std::uint64_t page, double dpi) {
  // A promise can only be moved, so a shared pointer lets the callback be copied, and it keeps the
  // promise alive after this function returns and until the answer comes.
  auto promise = std::make_shared<std::promise<Result>>();
  auto answer = promise->get_future();
  queue.request({page, dpi, false}, [promise](Result result) { promise->set_value(std::move(result)); });
  return answer;
}

// Bytes 1 to 3 of a PNG signature spell "PNG". The size is tested before they are read, and a
// result that holds an error text gives false.
bool is_png(const Result& result) {
  const auto* bytes = std::get_if<Bytes>(&result);
  return bytes && bytes->size() > 8 && (*bytes)[1] == 'P' && (*bytes)[2] == 'N' && (*bytes)[3] == 'G';
}

TEST(PageImageQueueTest, RequestsLeftWaitingAreSupersededAndNeverRendered) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("three.pdf", 3)).ok);
  auto queue = std::make_shared<PageImageQueue>(h.state);
  std::future<Result> first, passed_over, last;
  {
    // The document held: the first render waits for it, the next two queue.
    auto held = lock_or_recover(*h.state->doc);
    // The lock taken above stops this render from finishing, which holds the queue in a known
    // state for the two requests that follow.
    first = ask(*queue, 0, 150);
    while (queue->has_waiting()) std::this_thread::yield();  // taken by the render
    // Asked only once page 0 has left the waiting place; sooner, it could supersede page 0 itself.
    // The request for page 2 then pushes this one out.
    passed_over = ask(*queue, 1, 150);
    last = ask(*queue, 2, 150);
    // The answer arrives while the document is still locked, which shows that superseding a
    // request needs no render.
    ASSERT_EQ(passed_over.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(std::get<std::string>(passed_over.get()), kSupersededImage);
  // Read only after the block has released the document. Inside it, get() would wait forever for a
  // render that waits for the lock.
  EXPECT_TRUE(is_png(first.get()));
  EXPECT_TRUE(is_png(last.get()));
  // Pages 0 and 2 were rendered (and cached), page 1 never.
  auto cache = lock_or_recover(*h.state->render_cache);
  // The cache key is the page with the resolution in tenths, so 150 dpi is 1500.
  EXPECT_TRUE(cache->find({0, 1500}));
  EXPECT_FALSE(cache->find({1, 1500}));
  EXPECT_TRUE(cache->find({2, 1500}));
}

// Three thumbnail requests are sent without waiting between them, and each must come back as an
// image. View requests sent like this could lose the middle one.
TEST(PageImageQueueTest, ThumbnailsAreNeverSupersededByEachOther) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("three.pdf", 3)).ok);
  auto queue = std::make_shared<PageImageQueue>(h.state);
  std::vector<std::future<Result>> answers;
  for (std::uint64_t page = 0; page < 3; ++page) {
    auto promise = std::make_shared<std::promise<Result>>();
    answers.push_back(promise->get_future());
    queue->request({page, 72, true}, [promise](Result result) { promise->set_value(std::move(result)); });
  }
  for (auto& answer : answers) {
    const Result thumbnail = answer.get();
    EXPECT_TRUE(is_png(thumbnail));
  }
  // render_thumbnail gives the image as base64, so it is decoded to compare the two routes byte
  // for byte.
  EXPECT_EQ(std::get<Bytes>(thumbnail_png(*h.state, 1)), base64_decode(render_thumbnail(*h.state, 1)));
}

TEST(PageImageQueueTest, AnImageIsTheRenderPagePngAndFailuresCarryTheEnginesText) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("one.pdf", 1)).ok);
  auto queue = std::make_shared<PageImageQueue>(h.state);
  // Waiting for the answer at once leaves nothing in the queue, so no request here can be
  // superseded.
  const Result image = ask(*queue, 0, 72).get();
  ASSERT_TRUE(is_png(image));
  EXPECT_EQ(std::get<Bytes>(image), base64_decode(render_page(*h.state, 0, 72)));
  // Page 5 of a one-page file: the callback still runs, with the text alternative of the result
  // instead of bytes, so a caller is not left waiting.
  const Result missing = ask(*queue, 5, 72).get();
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_NE(std::get<std::string>(missing).find("Invalid page index"), std::string::npos)
      << std::get<std::string>(missing);
}

}  // namespace
}  // namespace quira::app::testing

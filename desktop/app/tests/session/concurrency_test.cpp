// Opens, renders and tab switches at once: renders on their own threads
// hold only the fields they use, progressive opens install from runtime
// workers while the main thread switches and closes, and afterwards every
// tab still holds its own document. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "render/page_render.h"
#include "session/app_state.h"
#include "session/base64.h"
#include "session/session_harness.h"

namespace quira::app {
namespace {

using nlohmann::json;
using testing::SessionHarness;

// What a render job does: copies the shared handles it needs, renders the
// live document under its lock, noting the cache's generation there, and
// caches the result under the cache's lock.
void render_loop(std::shared_ptr<Guarded<std::optional<Document>>> doc_field,
                 std::shared_ptr<Guarded<RenderCache>> cache_field, const std::atomic<bool>& stop,
                 std::atomic<int>& renders) {
  while (!stop.load()) {
    std::optional<std::string> png;
    std::uint64_t generation = 0;
    {
      auto doc = lock_or_recover(*doc_field);
      generation = lock_or_recover(*cache_field)->generation();
      if (doc->has_value())
        png =
            base64_encode(renderer::render_page_to_png(**doc, 0, RenderOptions{9, Rgba{1, 1, 1, 1}, false}));
    }
    if (png) lock_or_recover(*cache_field)->insert(RenderKey{0, 9}, *png, generation);
    ++renders;
  }
}

TEST(SessionConcurrency, OpensRendersAndSwitchesKeepEveryTabItsOwnDocument) {
  SessionHarness h;
  std::map<std::string, std::string> title_of_tab;
  auto remember = [&](const testing::Answer& answer) {
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto info = json::parse(answer.text);
    title_of_tab[info["tab_id"].get<std::string>()] = info["title"].get<std::string>();
  };
  // Small pages keep every render short.
  auto small_file = [&](const std::string& title) {
    return testing::write_pdf(h.dir, title + ".pdf", testing::pdf_bytes(1, title, 72, 72));
  };
  std::vector<std::string> plain, linearized;
  for (int i = 0; i < 4; ++i) {
    plain.push_back(small_file("Plain " + std::to_string(i)));
    linearized.push_back(testing::qpdf_linearize(small_file("Linearized " + std::to_string(i))));
  }
  remember(h.open(plain[0]));

  std::atomic<bool> stop{false};
  std::vector<std::atomic<int>> renders(2);
  std::vector<std::thread> renderers;
  for (auto& count : renders)
    renderers.emplace_back(render_loop, h.state->doc, h.state->render_cache, std::cref(stop),
                           std::ref(count));

  std::vector<testing::PendingCall> progressive;
  for (const auto& path : linearized)
    progressive.push_back(h.start("open_pdf_progressive", json{{"path", path}}.dump()));
  for (int round = 1; round < 4; ++round) {
    remember(h.open(plain[round]));
    const auto listed = h.call("get_tabs");
    ASSERT_TRUE(listed.ok);
    for (const auto& tab : json::parse(listed.text)) {
      const auto id = tab["id"].get<std::string>();
      const auto switched = h.call_with("switch_tab", {{"tabId", id}});
      ASSERT_TRUE(switched.ok) << switched.text;
      EXPECT_EQ(json::parse(switched.text)["tab_id"], id);
    }
  }
  for (auto& pending : progressive) {
    const auto answer = pending.wait();
    ASSERT_TRUE(answer.has_value());
    remember(*answer);
  }
  // A loaded machine may not have scheduled a renderer yet: each renders at
  // least once before it is stopped.
  for (const auto& count : renders)
    while (count.load() == 0) std::this_thread::yield();
  stop.store(true);
  for (auto& t : renderers) t.join();
  EXPECT_EQ(h.events.named("first-page-ready").size(), linearized.size());

  // Every tab is listed once and opens to the document it was given.
  const auto tabs = json::parse(h.call("get_tabs").text);
  ASSERT_EQ(tabs.size(), title_of_tab.size());
  for (const auto& tab : tabs) {
    const auto id = tab["id"].get<std::string>();
    ASSERT_EQ(title_of_tab.count(id), 1u) << id;
    const auto switched = h.call_with("switch_tab", {{"tabId", id}});
    ASSERT_TRUE(switched.ok) << switched.text;
    EXPECT_EQ(json::parse(switched.text)["title"], title_of_tab[id]) << id;
  }
  EXPECT_EQ(lock_or_recover(h.state->tabs)->size(), title_of_tab.size() - 1);
}

}  // namespace
}  // namespace quira::app

// The application handle's events: every emit reaches the sink from any
// thread, with no sink nothing fails, and the recorder waits by name.
#include <gtest/gtest.h>

#include <thread>

#include "ipc/app_handle.h"
#include "support/event_recorder.h"

namespace quira::app {
namespace {

TEST(Events, BroadcastFromAnyThreadAndWaitByName) {
  ipc::AppHandle app;
  testing::EventRecorder recorder(app);
  ipc::AppHandle copy = app;  // the copy the state would keep
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([copy, i] {
      for (int k = 0; k < 25; ++k) copy.emit("ocr-progress", std::to_string(i * 100 + k));
    });
  }
  ipc::Window("main", app).emit("first-page-ready", R"({"width":10})");
  for (auto& t : threads) t.join();

  EXPECT_EQ(recorder.named("ocr-progress").size(), 100u);
  auto first = recorder.wait_for("first-page-ready", std::chrono::seconds(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, R"({"width":10})");
  EXPECT_EQ(first->thread, std::this_thread::get_id());
  EXPECT_FALSE(recorder.wait_for("first-page-ready", std::chrono::milliseconds(10)))
      << "each event is returned once";
  EXPECT_FALSE(recorder.wait_for("document-changed", std::chrono::milliseconds(10)));

  std::thread late([copy] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    copy.emit("document-save-done", "null");
  });
  auto done = recorder.wait_for("document-save-done", std::chrono::seconds(20));
  late.join();
  ASSERT_TRUE(done);
  EXPECT_NE(done->thread, std::this_thread::get_id());
}

TEST(Events, MissingOrFailingSinkIsIgnored) {
  ipc::AppHandle app;
  app.emit("app-quit-requested", "null");
  app.set_sink([](std::string_view, std::string_view) { throw std::runtime_error("window gone"); });
  app.emit("app-quit-requested", "null");
  app.exit(0);  // no exit handler: nothing happens
  SUCCEED();
}

}  // namespace
}  // namespace quira::app

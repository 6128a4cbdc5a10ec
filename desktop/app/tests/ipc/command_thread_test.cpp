// The dispatcher on its command thread: calls run one at a time in arrival
// order, off the calling thread, an asynchronous call starts only in its
// turn, and the calls still queued are answered when the dispatcher goes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ipc/command_thread.h"
#include "support/ipc_harness.h"

namespace quira::app {
namespace {

using testing::Answer;
using testing::IpcHarness;

// What the stand-in commands record: the order they start in, and a latch
// the first of them waits on.
struct Trace {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> started;
  std::vector<std::thread::id> threads;
  bool open = false;

  static Trace& instance() {
    static Trace trace;
    return trace;
  }
  void reset() {
    std::lock_guard lock(mutex);
    started.clear();
    threads.clear();
    open = false;
  }
  void start(const std::string& name) {
    std::lock_guard lock(mutex);
    started.push_back(name);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
  }
  void wait_open() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  bool wait_started(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return started.size() >= count; });
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex);
    return started;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

ipc::CommandTable traced_table() {
  ipc::CommandTable t;
  // A slow synchronous command: blocks until the test releases it.
  t.bind("compress_pdf", [](ipc::Args& a) {
    a.app().emit("command-progress", "1");
    Trace::instance().start("compress_pdf");
    Trace::instance().wait_open();
    return ipc::ok_text("compressed");
  });
  t.bind("undo", [](ipc::Args&) {
    Trace::instance().start("undo");
    return ipc::ok_text("undone");
  });
  t.bind("render_page", [](ipc::Args&) {
    Trace::instance().start("render_page");
    return ipc::ok_text("rendered");
  });
  return t;
}

TEST(CommandThread, CallsRunInArrivalOrderAndAnAsynchronousOneInItsTurn) {
  Trace::instance().reset();
  const ipc::CommandTable table = traced_table();
  IpcHarness h(table, true, ipc::DispatchMode::CommandThread);
  auto slow = h.start("compress_pdf");
  auto next = h.start("undo");
  auto later = h.start("render_page");
  EXPECT_TRUE(slow.handled && next.handled && later.handled);
  ASSERT_TRUE(Trace::instance().wait_started(1));
  // The caller got its handle() back while the slow call still runs; the
  // calls behind it have not started, the asynchronous one included.
  EXPECT_FALSE(next.wait(std::chrono::milliseconds(50)));
  EXPECT_FALSE(later.wait(std::chrono::milliseconds(0)));
  EXPECT_EQ(Trace::instance().order(), std::vector<std::string>{"compress_pdf"});
  // A name that is no command is still refused at once.
  EXPECT_EQ(h.call("no_such_command"), (Answer{false, false, "Command no_such_command not found"}));

  Trace::instance().release();
  EXPECT_EQ(slow.wait(), (Answer{true, true, R"("compressed")"}));
  EXPECT_EQ(next.wait(), (Answer{true, true, R"("undone")"}));
  EXPECT_EQ(later.wait(), (Answer{true, true, R"("rendered")"}));
  EXPECT_EQ(Trace::instance().order(), (std::vector<std::string>{"compress_pdf", "undo", "render_page"}));
  const auto threads = Trace::instance().threads;
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);  // one command thread for the synchronous calls
  EXPECT_NE(threads[2], threads[0]);  // the asynchronous one on the runtime
  // The slow command's event came before its reply.
  EXPECT_EQ(h.events.named("command-progress").size(), 1u);
}

TEST(CommandThread, CallsStillQueuedAreAnsweredWhenTheDispatcherGoes) {
  Trace::instance().reset();
  const ipc::CommandTable table = traced_table();
  std::vector<testing::PendingCall> pending;
  {
    IpcHarness h(table, true, ipc::DispatchMode::CommandThread);
    pending.push_back(h.start("compress_pdf"));
    for (int i = 0; i < 3; ++i) pending.push_back(h.start("undo"));
    ASSERT_TRUE(Trace::instance().wait_started(1));
    Trace::instance().release();
  }
  EXPECT_EQ(pending[0].wait(std::chrono::milliseconds(0)), (Answer{true, true, R"("compressed")"}));
  for (std::size_t i = 1; i < pending.size(); ++i) {
    EXPECT_EQ(pending[i].wait(std::chrono::milliseconds(0)), (Answer{true, true, R"("undone")"}));
  }
}

TEST(CommandThread, AJobThatThrowsEndsAloneAndTheNextRuns) {
  std::mutex mutex;
  std::vector<int> ran;
  {
    ipc::CommandThread thread;
    thread.post([] { throw std::runtime_error("lost"); });
    thread.post([&] {
      std::lock_guard lock(mutex);
      ran.push_back(thread.on_thread() ? 1 : 0);
    });
  }
  EXPECT_EQ(ran, std::vector<int>{1});
}

}  // namespace
}  // namespace quira::app

// The runtime: tasks on the workers, CPU-bound work on a separate blocking
// pool, values and exceptions carried back, and queued work drained when the
// runtime goes away.
#include "ipc/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace quira::app::ipc {
namespace {

TEST(Runtime, BlockingWorkRunsOnItsOwnPoolAndCarriesItsResultBack) {
  Runtime runtime(2, 1);
  std::promise<std::thread::id> worker;
  std::promise<std::thread::id> blocker;
  std::promise<std::string> failure;
  runtime.spawn([&] {
    worker.set_value(std::this_thread::get_id());
    blocker.set_value(runtime.run_blocking([&] {
      EXPECT_TRUE(runtime.on_blocking_pool());
      // Nested blocking work runs in place instead of waiting for itself.
      return runtime.run_blocking([] { return std::this_thread::get_id(); });
    }));
    try {
      runtime.run_blocking([]() -> int { throw std::runtime_error("render failed"); });
    } catch (const std::runtime_error& e) {
      failure.set_value(e.what());
    }
  });
  const auto worker_thread = worker.get_future().get();
  const auto blocking_thread = blocker.get_future().get();
  EXPECT_NE(worker_thread, std::this_thread::get_id());
  EXPECT_NE(blocking_thread, worker_thread);
  EXPECT_EQ(failure.get_future().get(), "render failed");
  EXPECT_FALSE(runtime.on_blocking_pool());
}

TEST(Runtime, TasksRunWhileTheBlockingPoolIsBusy) {
  Runtime runtime(2, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> busy;
  runtime.spawn_blocking([&busy, released] {
    busy.set_value();
    released.wait();
  });
  busy.get_future().wait();
  std::promise<int> quick;
  runtime.spawn([&] { quick.set_value(7); });
  EXPECT_EQ(quick.get_future().get(), 7);
  release.set_value();
}

TEST(Runtime, DestructionLetsQueuedWorkFinishAndSurvivesThrowingTasks) {
  std::atomic<int> done = 0;
  {
    Runtime runtime(1, 1);
    runtime.spawn([] { throw std::runtime_error("ignored"); });
    for (int i = 0; i < 50; ++i) {
      runtime.spawn([&] { runtime.spawn_blocking([&] { ++done; }); });
    }
  }
  EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace quira::app::ipc

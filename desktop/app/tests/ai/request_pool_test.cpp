// The AI pool: four jobs run at once and more wait their turn; abort_all
// reaches the running and the queued ones, and jobs after it run unaborted.
#include "ai/request_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quira::app::ai {
namespace {

TEST(RequestPool, AbortReachesRunningAndQueuedJobsOnly) {
  std::atomic<int> running{0}, aborted{0}, finished{0};
  constexpr int kJobs = RequestPool::kThreads + 2;
  {
    RequestPool pool;
    // Each job holds its thread until it is aborted.
    const auto hold = [&](const std::atomic<bool>& abort) {
      ++running;
      while (!abort) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++aborted;
      ++finished;
    };
    for (int i = 0; i < kJobs; ++i) pool.submit(hold);
    for (int tries = 0; running < static_cast<int>(RequestPool::kThreads) && tries < 5000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running.load(), static_cast<int>(RequestPool::kThreads)) << "the others wait in the queue";
    pool.abort_all();
    for (int tries = 0; finished < kJobs && tries < 5000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(aborted.load(), kJobs) << "queued jobs start aborted";

    std::atomic<bool> later_aborted{true};
    std::atomic<bool> done{false};
    pool.submit([&](const std::atomic<bool>& abort) {
      later_aborted = abort.load();
      done = true;
    });
    for (int tries = 0; !done && tries < 5000; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done.load());
    EXPECT_FALSE(later_aborted.load()) << "a job after the abort runs normally";
  }
}

}  // namespace
}  // namespace quira::app::ai

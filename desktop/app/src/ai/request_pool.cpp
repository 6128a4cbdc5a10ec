/*
 * Runs submitted jobs on a fixed set of threads, one mutex guarding the queue, the list of live
 * flags and the stop mark. A job's flag stays in the live list from submission until the job has
 * ended, so an abort reaches waiting and running jobs alike.
 */
#include "ai/request_pool.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quira::app::ai {

struct RequestPool::Impl {
  struct Entry {
    Job job;
    std::shared_ptr<std::atomic<bool>> abort;
  };

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<Entry> queue;
  // The flags of every job queued or running.
  std::list<std::shared_ptr<std::atomic<bool>>> live;
  bool stopping = false;
  std::vector<std::thread> threads;

  void run() {
    for (;;) {
      Entry entry;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        // Stopping alone does not end a thread: jobs still queued are run with their flags set, so
        // each can answer its call.
        if (queue.empty()) return;
        entry = std::move(queue.front());
        queue.pop_front();
      }
      try {
        // Run without the mutex, so other threads can submit and abort meanwhile.
        entry.job(*entry.abort);
      } catch (...) {
        // The job answers its own call; nothing more to do here.
      }
      std::lock_guard lock(mutex);
      live.remove(entry.abort);
    }
  }
};

RequestPool::RequestPool() : impl_(std::make_unique<Impl>()) {
  for (unsigned i = 0; i < kThreads; ++i) impl_->threads.emplace_back([this] { impl_->run(); });
}

RequestPool::~RequestPool() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& flag : impl_->live) *flag = true;
  }
  impl_->wake.notify_all();
  for (std::thread& t : impl_->threads) t.join();
}

RequestPool& RequestPool::shared() {
  static RequestPool pool;
  return pool;
}

void RequestPool::submit(Job job) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) *flag = true;
    // Flag and job are added under one lock, so abort_all cannot miss a job that is already
    // queued.
    impl_->live.push_back(flag);
    impl_->queue.push_back({std::move(job), flag});
  }
  impl_->wake.notify_one();
}

std::size_t RequestPool::live_jobs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live.size();
}

void RequestPool::abort_all() {
  std::lock_guard lock(impl_->mutex);
  for (auto& flag : impl_->live) *flag = true;
}

void abort_requests() { RequestPool::shared().abort_all(); }

}  // namespace quira::app::ai

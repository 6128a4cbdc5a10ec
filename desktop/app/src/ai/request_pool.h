// The threads the AI requests run on: four of their own, further requests
// waiting in arrival order, so that a stalled service holds none of the
// runtime's workers or its blocking pool. Each job gets an abort flag that
// abort_all sets for every job running or queued at that moment; jobs
// submitted after it run normally.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace quira::app::ai {

class RequestPool {
 public:
  static constexpr unsigned kThreads = 4;
  using Job = std::function<void(const std::atomic<bool>& abort)>;

  RequestPool();
  // Aborts what is running, lets the queue drain aborted, joins the threads.
  ~RequestPool();
  RequestPool(const RequestPool&) = delete;
  RequestPool& operator=(const RequestPool&) = delete;

  // The process's pool, its threads started on first use.
  static RequestPool& shared();

  // A job that throws is ended; the exception goes no further.
  void submit(Job job);
  void abort_all();
  // Jobs queued or running now.
  std::size_t live_jobs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The shared pool's abort_all: at exit_app and at the end of velora-ipc's input.
void abort_requests();

}  // namespace quira::app::ai

// The asynchronous runtime: a few workers running an io_context for the
// asynchronous commands, and a separate blocking pool for their CPU-bound
// work, so a long render never holds up a task that only waits. The shared
// runtime is created on first use; a runtime being destroyed lets queued
// work finish first. Asio stays behind this header.
//
//   ipc::Runtime::shared().spawn([...] { ... });          // a task
//   auto png = ipc::run_blocking([&] { return render(); });  // from a task: waits
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quira::app::ipc {

class Runtime {
 public:
  using Task = std::function<void()>;
  static constexpr unsigned kDefaultWorkers = 3;
  static constexpr unsigned kDefaultBlockingThreads = 4;

  explicit Runtime(unsigned workers = kDefaultWorkers, unsigned blocking_threads = kDefaultBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process's runtime.
  static Runtime& shared();

  // Queues a task for the workers. A task that throws is ended; the
  // exception goes no further.
  void spawn(Task task);
  // Queues work for the blocking pool.
  void spawn_blocking(Task task);

  // Runs `work` on the blocking pool and waits for its value or exception.
  // Called on the blocking pool itself it runs in place.
  template <class F>
  std::invoke_result_t<F&> run_blocking(F work);

  // True on a thread of this runtime's blocking pool.
  bool on_blocking_pool() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

template <class F>
std::invoke_result_t<F&> Runtime::run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  if (on_blocking_pool()) return work();
  auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
  std::future<R> done = job->get_future();
  spawn_blocking([job] { (*job)(); });
  return done.get();
}

// The shared runtime's blocking pool.
template <class F>
std::invoke_result_t<F&> run_blocking(F work) {
  return Runtime::shared().run_blocking(std::move(work));
}

}  // namespace quira::app::ipc

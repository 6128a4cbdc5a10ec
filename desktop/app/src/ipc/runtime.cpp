#include "ipc/runtime.h"

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <openssl/crypto.h>
#include <thread>
#include <vector>

namespace quira::app::ipc {

namespace {
// The blocking pool whose thread this is, if any.
thread_local const void* current_blocking_pool = nullptr;

void run_guarded(const Runtime::Task& task) noexcept {
  try {
    task();
  } catch (...) {
    // The task's own reply answers for it; nothing else can be done here.
  }
}
}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> workers;
  asio::thread_pool blocking;

  Impl(unsigned worker_count, unsigned blocking_count) : blocking(std::max(1u, blocking_count)) {
    for (unsigned i = 0; i < std::max(1u, worker_count); ++i) workers.emplace_back([this] { io.run(); });
  }
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(workers, blocking_threads)) {}

Runtime::~Runtime() {
  // Queued tasks finish first; then the blocking work they left.
  impl_->guard.reset();
  for (auto& worker : impl_->workers) worker.join();
  impl_->blocking.join();
}

Runtime& Runtime::shared() {
  static Runtime runtime;
  return runtime;
}

void Runtime::spawn(Task task) {
  asio::post(impl_->io, [task = std::move(task)] { run_guarded(task); });
}

void Runtime::spawn_blocking(Task task) {
  asio::post(impl_->blocking, [pool = impl_.get(), task = std::move(task)] {
    current_blocking_pool = pool;
    run_guarded(task);
    current_blocking_pool = nullptr;
    // A task may have used OpenSSL (an encrypted save draws random bytes),
    // which keeps state per thread. The pool's threads live until the exit,
    // where that state was found leaked, so it goes with the task.
    OPENSSL_thread_stop();
  });
}

bool Runtime::on_blocking_pool() const { return current_blocking_pool == impl_.get(); }

}  // namespace quira::app::ipc

#include "render/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quira::renderer {

namespace {
std::atomic<unsigned> g_thread_limit{0};
// Set while this thread draws for some call, so that a call from inside
// the work runs there rather than wait for a core it holds itself.
thread_local bool t_drawing = false;

// The cores this process may run on (its affinity), else the machine's.
unsigned cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// The process-wide drawing pool: one slot per core, taken by every thread
// that draws (a caller waits for one; a helper is sent only when one is
// free), and cores - 1 workers started on first use that run the helpers.
class DrawingPool {
 public:
  static DrawingPool& instance() {
    static DrawingPool pool;
    return pool;
  }

  void take_slot() {
    std::unique_lock lock(mutex_);
    slot_freed_.wait(lock, [&] { return free_slots_ > 0; });
    --free_slots_;
  }
  bool try_take_slot() {
    std::lock_guard lock(mutex_);
    if (free_slots_ == 0) return false;
    --free_slots_;
    return true;
  }
  void give_slot() {
    {
      std::lock_guard lock(mutex_);
      ++free_slots_;
    }
    slot_freed_.notify_one();
  }
  // False when no worker could be started: the caller then does the work.
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      start_workers_locked();
      if (workers_.empty()) return false;
      tasks_.push_back(std::move(task));
    }
    task_posted_.notify_one();
    return true;
  }

  ~DrawingPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    task_posted_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  DrawingPool() : free_slots_(cores()) {}

  void start_workers_locked() {
    if (started_) return;
    started_ = true;
    for (unsigned i = 1; i < cores(); ++i) {
      try {
        workers_.emplace_back([this] { work_loop(); });
      } catch (const std::system_error&) {
        break;  // the workers already running serve
      }
    }
  }

  void work_loop() {
    t_drawing = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        task_posted_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable slot_freed_, task_posted_;
  unsigned free_slots_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  bool started_ = false;
  bool stopping_ = false;
};

// One call's shared state; it lives on the caller's stack until every
// helper sent for it has finished.
class Job {
 public:
  Job(std::size_t count, const std::function<void(std::size_t)>& work) : count_(count), work_(work) {}

  void run() {
    for (std::size_t i; (i = next_.fetch_add(1)) < count_;) {
      try {
        work_(i);
      } catch (...) {
        std::lock_guard guard(mutex_);
        if (!error_) error_ = std::current_exception();
      }
    }
  }
  void helper_sent() {
    std::lock_guard guard(mutex_);
    ++helpers_;
  }
  void helper_done() {
    std::lock_guard guard(mutex_);
    --helpers_;
    all_done_.notify_all();
  }
  void wait_for_helpers() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [&] { return helpers_ == 0; });
  }
  void rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const std::size_t count_;
  const std::function<void(std::size_t)>& work_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable all_done_;
  unsigned helpers_ = 0;
  std::exception_ptr error_;
};

}  // namespace

void set_thread_limit(unsigned limit) { g_thread_limit.store(limit, std::memory_order_relaxed); }

unsigned thread_limit() { return g_thread_limit.load(std::memory_order_relaxed); }

unsigned render_threads(unsigned wanted) {
  unsigned n = cores();
  if (wanted != 0) n = std::min(n, wanted);
  if (const unsigned limit = thread_limit(); limit != 0) n = std::min(n, limit);
  return n;
}

void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
  Job job(count, work);
  if (t_drawing) {
    job.run();
    job.rethrow();
    return;
  }
  DrawingPool& pool = DrawingPool::instance();
  pool.take_slot();
  t_drawing = true;
  const std::size_t wanted = std::min<std::size_t>(count, std::max(1u, threads));
  for (std::size_t t = 1; t < wanted && pool.try_take_slot(); ++t) {
    job.helper_sent();
    const bool sent = pool.post([&job, &pool] {
      job.run();
      pool.give_slot();
      job.helper_done();
    });
    if (!sent) {
      pool.give_slot();
      job.helper_done();
      break;
    }
  }
  job.run();
  job.wait_for_helpers();
  t_drawing = false;
  pool.give_slot();
  job.rethrow();
}

}  // namespace quira::renderer

#include "render/parallel.h"

#include <algorithm>
#include <atomic>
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

// The cores this process may run on (its affinity), else the machine's.
unsigned cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}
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
  std::atomic<std::size_t> next{0};
  std::exception_ptr error;
  std::mutex error_lock;
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> guard(error_lock);
        if (!error) error = std::current_exception();
      }
    }
  };
  const std::size_t wanted = std::min<std::size_t>(count, std::max(1u, threads));
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < wanted; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // the threads already running do the rest
    }
  }
  run();
  for (std::thread& t : helpers) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace quira::renderer

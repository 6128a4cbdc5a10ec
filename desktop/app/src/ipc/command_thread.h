// One thread that runs queued jobs one at a time, in the order they were
// queued. The window's dispatcher runs its synchronous commands here, so a
// long command never freezes the event loop and its events reach the page
// before its reply. Destruction runs what is queued, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quira::app::ipc {

class CommandThread {
 public:
  using Job = std::function<void()>;

  CommandThread();
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues a job behind every job queued before it. A job that throws is
  // ended; the exception goes no further.
  void post(Job job);
  bool on_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the queue exists
};

}  // namespace quira::app::ipc

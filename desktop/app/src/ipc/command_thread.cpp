/*
 * A mutex guards the queue and the stop flag, and one worker waits on both until it is told to
 * stop and the queue is empty.
 */
#include "ipc/command_thread.h"

#include <utility>

namespace quira::app::ipc {

CommandThread::CommandThread() : thread_([this] { serve(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  thread_.join();
}

void CommandThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  queued_.notify_one();
}

void CommandThread::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs with the lock released, so other threads, or the job itself, can post meanwhile.
    try {
      job();
    } catch (...) {
      // The job's own reply answers for it.
    }
  }
}

}  // namespace quira::app::ipc

/*
 * Runs a builder on a pthread with a chosen stack size and hands its result back to the caller.
 * The Job on the caller's stack carries the function in and the context or failure text out;
 * joining before reading it makes a lock unnecessary.
 */
#include "shell/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

namespace quira::app::shell {

namespace {

constexpr int kStopStatus = 101;

struct Job {
  AppContext (*build)();
  std::optional<AppContext> result;
  std::string failure;
};

// An exception leaving a thread's start function would terminate the process, so it is turned into
// text for the joining thread to report.
void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown exception";
  }
  return nullptr;
}

}  // namespace

void stop_process(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // _Exit need not flush stdio buffers and skips destructors and atexit handlers.
  std::fflush(stderr);
  std::_Exit(kStopStatus);
}

AppContext build_context_on_thread(std::size_t stack_bytes, AppContext (*build)()) {
  Job job{build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0) stop_process("unable to create thread with 8MiB stack");
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) stop_process("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result)
    stop_process("the built-in application context failed during its creation: " + job.failure);
  return std::move(*job.result);
}

}  // namespace quira::app::shell

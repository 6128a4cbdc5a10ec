// The product's one runner of outside programs: a program started as its own
// process group with an argument vector (never a shell), added environment
// variables and an optional working folder, stdin on /dev/null, stdout and
// stderr drained together, and a bounded wait that kills the whole group.
// What the program means and how its output is read is the caller's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quira::process {

// Bytes kept of each of stdout and stderr; the rest is read and dropped.
inline constexpr std::size_t kMaxCapturedOutput = 64 * 1024;

struct ChildProcessOptions {
  // argv[0] is the program: a path, or a bare name looked up on PATH.
  std::vector<std::string> argv;
  // Set in the child on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> added_env;
  std::optional<std::filesystem::path> working_dir;
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
  std::size_t max_output = kMaxCapturedOutput;
  // Read while the program runs (at least every kCancelPollInterval): once
  // true, the group is killed and the result says cancelled. Must outlive
  // the call.
  const std::atomic<bool>* cancel = nullptr;
  // A program that outlives the time-out is left running instead of killed
  // (one that hands the job to a long-lived program, such as a mail client
  // it starts in the foreground): its output is read and dropped and it is
  // reaped in the background.
  bool leave_running_on_timeout = false;
  // Told each piece of stderr as it is read, on the calling thread while
  // the program runs: all of it, also past max_output. For programs that
  // report progress there. Must not throw.
  std::function<void(std::string_view)> on_stderr;
};

inline constexpr std::chrono::milliseconds kCancelPollInterval{100};

struct ChildProcessResult {
  // Empty when the program started; else the system's text for why not.
  std::string start_error;
  bool timed_out = false;
  bool cancelled = false;
  // Timed out and left running (leave_running_on_timeout).
  bool left_running = false;
  // A normal exit gives exit_code; a killed process gives term_signal.
  std::optional<int> exit_code;
  std::optional<int> term_signal;
  std::string out;
  std::string err;
  bool out_truncated = false;
  bool err_truncated = false;

  bool started() const { return start_error.empty(); }
  bool succeeded() const { return started() && !timed_out && !cancelled && exit_code == 0; }
  // "exit status: 1", "signal: 9 (SIGKILL)".
  std::string status_text() const;
};

// Never throws for the program's sake: a program that cannot start, fails,
// or outlives its time-out is described in the result, and no child is left
// behind (the group is killed and the child reaped).
ChildProcessResult run_child_process(const ChildProcessOptions& options);

}  // namespace quira::process

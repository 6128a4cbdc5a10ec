// Progress of one long command run: "command-progress" events with the
// command's name, the steps done and the steps in all, sent through the
// handle attached to the session. Steps come often; events at most once an
// interval, the first and the last step always, and none without a handle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ipc/app_handle.h"

namespace quira::app {

struct AppState;

inline constexpr std::chrono::milliseconds kProgressInterval{100};

class ProgressReporter {
 public:
  ProgressReporter(AppState& state, std::string command, std::uint64_t total,
                   std::chrono::milliseconds interval = kProgressInterval);

  // `current` of the total steps are done.
  void report(std::uint64_t current);
  // One more step is done.
  void advance() { report(current_ + 1); }

 private:
  std::optional<ipc::AppHandle> handle_;
  std::string command_;
  std::uint64_t total_;
  std::chrono::milliseconds interval_;
  std::uint64_t current_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

}  // namespace quira::app

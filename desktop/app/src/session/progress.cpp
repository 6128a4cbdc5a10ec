/*
 * Turns a command's step count into events, dropping steps that follow the last event too closely.
 */
#include "session/progress.h"

#include <nlohmann/json.hpp>

#include "ipc/result.h"
#include "session/app_state.h"

namespace quira::app {

// The handle is read once, here; one attached later is not seen by this reporter.
ProgressReporter::ProgressReporter(AppState& state, std::string command, std::uint64_t total,
                                   std::chrono::milliseconds interval)
    : handle_(*lock_or_recover(state.app_handle)), command_(std::move(command)), total_(total),
      interval_(interval) {}

void ProgressReporter::report(std::uint64_t current) {
  current_ = current;
  if (!handle_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool last = current >= total_;
  // At 100 ms, a step 40 ms after the last event is dropped, but the final step passes.
  if (!last && last_sent_ && now - *last_sent_ < interval_) return;
  last_sent_ = now;
  ipc::Json payload = ipc::Json::object();
  payload["command"] = command_;
  payload["current"] = current;
  payload["total"] = total_;
  handle_->emit("command-progress", ipc::to_text(payload));
}

}  // namespace quira::app

// Dispatcher-level test harness: a dispatcher over a command table with a
// registered AppState and a recording event sink; call() sends JSON and
// waits for the answer, synchronous or asynchronous.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "commands/registry.h"
#include "ipc/dispatcher.h"
#include "session/app_state.h"
#include "support/event_recorder.h"

namespace quira::app::testing {

struct Answer {
  bool handled = false;
  bool ok = false;
  std::string text;  // the JSON value when ok, else the rejection text
  bool operator==(const Answer&) const = default;
};

inline void PrintTo(const Answer& a, std::ostream* os) {
  *os << (a.handled ? "" : "unhandled ") << (a.ok ? "ok " : "rejected ") << a.text;
}

// The answers of a command that resolved with this JSON or was rejected
// with this text.
inline Answer ok(std::string json) { return Answer{true, true, std::move(json)}; }
inline Answer rejected(std::string text) { return Answer{true, false, std::move(text)}; }

// One call in flight.
class PendingCall {
 public:
  PendingCall();
  bool handled = false;
  // The answer, waiting up to `timeout`; none if it did not come.
  std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  ipc::Reply reply();

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

class IpcHarness {
 public:
  explicit IpcHarness(const ipc::CommandTable& table = commands::table(), bool register_state = true,
                      ipc::DispatchMode mode = ipc::DispatchMode::Inline);

  Answer call(std::string_view command, std::string args_json = "{}");
  Answer call_bytes(std::string_view command, std::vector<std::uint8_t> body);
  // Starts a call without waiting for it.
  PendingCall start(std::string_view command, std::string args_json = "{}");

  ipc::AppHandle app;
  std::shared_ptr<AppState> state;
  EventRecorder events{app};
  ipc::Dispatcher dispatcher;

 private:
  PendingCall start_with(std::string_view command, ipc::Payload payload);
  Answer finish(PendingCall pending);
};

}  // namespace quira::app::testing

/*
 * Turns the dispatcher's callbacks into answers a test can wait for. start_with() gives the
 * dispatcher a call whose Reply writes into a slot, and finish() blocks on that slot until the
 * answer comes or the wait runs out. The PendingCall and the Reply's callbacks share the slot, so
 * an answer that comes after the test has stopped waiting still has a place to go.
 */
#include "support/ipc_harness.h"

#include <condition_variable>
#include <mutex>

namespace quira::app::testing {

struct PendingCall::Slot {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Answer> answer;
  int answers = 0;
};

PendingCall::PendingCall() : slot_(std::make_shared<Slot>()) {}

ipc::Reply PendingCall::reply() {
  auto finish = [slot = slot_](bool ok, std::string text) {
    std::lock_guard lock(slot->mutex);
    ++slot->answers;
    slot->answer = Answer{true, ok, std::move(text)};
    slot->done.notify_all();
  };
  return ipc::Reply([finish](std::string json) { finish(true, std::move(json)); },
                    [finish](std::string error) { finish(false, std::move(error)); });
}

std::optional<Answer> PendingCall::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(slot_->mutex);
  // The predicate is tested before the first wait, so an answer given inside handle() returns at
  // once.
  if (!slot_->done.wait_for(lock, timeout, [&] { return slot_->answer.has_value(); })) return std::nullopt;
  Answer a = *slot_->answer;
  // The slot's answer may be written before handle() has returned, so the real flag is filled in
  // here from the PendingCall.
  a.handled = handled;
  return a;
}

IpcHarness::IpcHarness(const ipc::CommandTable& table, bool register_state, ipc::DispatchMode mode)
    : state(register_state ? std::make_shared<AppState>() : nullptr),
      dispatcher(app, state, table, nullptr, mode) {}

PendingCall IpcHarness::start_with(std::string_view command, ipc::Payload payload) {
  PendingCall pending;
  ipc::Call call;
  call.command = std::string(command);
  call.payload = std::move(payload);
  call.reply = pending.reply();
  pending.handled = dispatcher.handle(std::move(call));
  return pending;
}

PendingCall IpcHarness::start(std::string_view command, std::string args_json) {
  return start_with(command, ipc::Payload::json(std::move(args_json)));
}

Answer IpcHarness::finish(PendingCall pending) {
  auto answer = pending.wait();
  if (!answer) return Answer{pending.handled, false, "<no answer>"};
  return *answer;
}

Answer IpcHarness::call(std::string_view command, std::string args_json) {
  return finish(start(command, std::move(args_json)));
}

Answer IpcHarness::call_bytes(std::string_view command, std::vector<std::uint8_t> body) {
  return finish(start_with(command, ipc::Payload::bytes(std::move(body))));
}

}  // namespace quira::app::testing

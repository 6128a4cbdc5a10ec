/*
 * Keeps emitted events in a store that the sink and the recorder share. record appends under the
 * mutex on whatever thread emits and wakes the waiters; events and named hand out copies made
 * under the same lock, so a test can read them while events still arrive.
 */
#include "support/event_recorder.h"

namespace quira::app::testing {

EventRecorder::EventRecorder(ipc::AppHandle& app) : app_(app), store_(std::make_shared<Store>()) {
  app_.set_sink(
      [store = store_](std::string_view name, std::string_view payload) { store->record(name, payload); });
}

EventRecorder::~EventRecorder() { app_.set_sink(nullptr); }

void EventRecorder::Store::record(std::string_view name, std::string_view payload) {
  std::lock_guard lock(mutex);
  events.push_back({std::string(name), std::string(payload), std::this_thread::get_id(),
                    std::chrono::steady_clock::now()});
  // taken runs parallel to events, one flag per event, so both grow under the one lock.
  taken.push_back(false);
  arrived.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(store_->mutex);
  return store_->events;
}

std::vector<RecordedEvent> EventRecorder::named(std::string_view name) const {
  std::lock_guard lock(store_->mutex);
  std::vector<RecordedEvent> out;
  for (const auto& e : store_->events) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::optional<RecordedEvent> EventRecorder::wait_for(std::string_view name,
                                                     std::chrono::milliseconds timeout) {
  std::unique_lock lock(store_->mutex);
  std::optional<RecordedEvent> found;
  // The check runs before any waiting, so an event recorded earlier is found at once.
  store_->arrived.wait_for(lock, timeout, [&] {
    for (std::size_t i = 0; i < store_->events.size(); ++i) {
      if (!store_->taken[i] && store_->events[i].name == name) {
        store_->taken[i] = true;
        found = store_->events[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace quira::app::testing

#include "support/event_recorder.h"

namespace quira::app::testing {

EventRecorder::EventRecorder(ipc::AppHandle& app) : app_(app) {
  app_.set_sink([this](std::string_view name, std::string_view payload) { record(name, payload); });
}

EventRecorder::~EventRecorder() { app_.set_sink(nullptr); }

void EventRecorder::record(std::string_view name, std::string_view payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::string(payload), std::this_thread::get_id(),
                     std::chrono::steady_clock::now()});
  taken_.push_back(false);
  arrived_.notify_all();
}

std::vector<RecordedEvent> EventRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> EventRecorder::named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

std::optional<RecordedEvent> EventRecorder::wait_for(std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<RecordedEvent> found;
  arrived_.wait_for(lock, timeout, [&] {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (!taken_[i] && events_[i].name == name) {
        taken_[i] = true;
        found = events_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace quira::app::testing

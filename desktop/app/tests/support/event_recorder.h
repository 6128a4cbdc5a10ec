// A recording event sink for tests: keeps every event emitted through an
// AppHandle with its payload, the emitting thread and the time, and lets a
// test wait for an event by name.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/app_handle.h"

namespace quira::app::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // JSON text
  std::thread::id thread;
  std::chrono::steady_clock::time_point time;
};

class EventRecorder {
 public:
  // Installs itself as the handle's sink, until it is destroyed. What it
  // records lives as long as any emit still in flight on another thread.
  explicit EventRecorder(ipc::AppHandle& app);
  ~EventRecorder();

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> named(std::string_view name) const;
  // The first event of this name not yet returned by wait_for, waiting up to
  // `timeout`; none when none came.
  std::optional<RecordedEvent> wait_for(std::string_view name, std::chrono::milliseconds timeout);

 private:
  struct Store {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<RecordedEvent> events;
    std::vector<bool> taken;
    void record(std::string_view name, std::string_view payload);
  };

  ipc::AppHandle app_;
  std::shared_ptr<Store> store_;
};

}  // namespace quira::app::testing

/*
 * Passes events and exit requests to callbacks installed at run time, and gives access to the
 * application state. All of it sits in one shared Core behind a mutex, held only while a pointer
 * is read or replaced.
 */
#include "ipc/app_handle.h"

#include <mutex>
#include <utility>

namespace quira::app::ipc {

struct AppHandle::Core {
  mutable std::mutex mutex;
  // Shared so that an emit in flight keeps the sink it copied alive.
  std::shared_ptr<const EventSink> sink;
  std::shared_ptr<const ExitHandler> exit;
  // Weak, so the handle does not keep the state alive; state() returns null before registration
  // and after the state is gone.
  std::weak_ptr<AppState> state;
};

AppHandle::AppHandle() : core_(std::make_shared<Core>()) {}

void AppHandle::set_sink(EventSink sink) {
  // An empty function is stored as null, which emit tests for.
  auto shared = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(core_->mutex);
  core_->sink = std::move(shared);
}

void AppHandle::set_exit_handler(ExitHandler handler) {
  auto shared = handler ? std::make_shared<const ExitHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(core_->mutex);
  core_->exit = std::move(shared);
}

void AppHandle::emit(std::string_view name, std::string_view json_payload) const {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(core_->mutex);
    sink = core_->sink;
  }
  // Called without the lock, so a sink may use this handle without deadlocking.
  if (!sink) return;
  try {
    (*sink)(name, json_payload);
  } catch (...) {
    // A failure to emit is ignored.
  }
}

void AppHandle::exit(int status) const {
  std::shared_ptr<const ExitHandler> handler;
  {
    std::lock_guard lock(core_->mutex);
    handler = core_->exit;
  }
  // Unlike in emit, an exception from the handler reaches the caller.
  if (handler) (*handler)(status);
}

std::shared_ptr<AppState> AppHandle::state() const {
  std::lock_guard lock(core_->mutex);
  return core_->state.lock();
}

void AppHandle::register_state(const std::shared_ptr<AppState>& state) {
  std::lock_guard lock(core_->mutex);
  core_->state = state;
}

}  // namespace quira::app::ipc

/*
 * Operations on the shared session record: replacing locked fields, numbering document states, and
 * a gate whose waiters sleep until another thread opens it.
 */
#include "session/app_state.h"

namespace quira::app {

void attach_app_handle(AppState& state, ipc::AppHandle handle) {
  *lock_or_recover(state.app_handle) = std::move(handle);
}

void reset_undo_group(AppState& state) { *lock_or_recover(state.undo_group) = UndoGroup{}; }

std::uint64_t new_generation(AppState& state) {
  // fetch_add returns the count before the increment, so the first number issued is 1 and 0
  // remains the starting value.
  const std::uint64_t generation = state.generations_issued.fetch_add(1) + 1;
  state.doc_generation.store(generation);
  return generation;
}

void SaveSnapshotGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void SaveSnapshotGate::open() {
  {
    std::lock_guard lock(mutex_);
    closed_ = false;
  }
  opened_.notify_all();
}

void SaveSnapshotGate::wait_open() {
  std::unique_lock lock(mutex_);
  opened_.wait(lock, [this] { return !closed_; });
}

}  // namespace quira::app

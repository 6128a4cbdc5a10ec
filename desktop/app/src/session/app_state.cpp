#include "session/app_state.h"

namespace quira::app {

void attach_app_handle(AppState& state, ipc::AppHandle handle) {
  *lock_or_recover(state.app_handle) = std::move(handle);
}

void reset_undo_group(AppState& state) { *lock_or_recover(state.undo_group) = UndoGroup{}; }

}  // namespace quira::app

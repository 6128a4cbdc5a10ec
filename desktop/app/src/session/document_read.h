// Work on the active document under its lock, for operations that only read
// it: the permission the work needs is checked first, a failure is carried
// out of the lock as text and thrown after, so the lock is never marked
// poisoned by an expected failure.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "session/app_state.h"
#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app {

// "No document open" when there is none; the work's own failure text else.
template <class Work>
auto with_active_document(AppState& state, Permission needed, Work&& work) {
  using Value = std::invoke_result_t<Work&, const Document&>;
  std::optional<Value> out;
  std::optional<std::string> failure = "No document open";
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      failure = permission_refusal((*doc)->permissions, needed);
      if (!failure) {
        try {
          out.emplace(work(std::as_const(**doc)));
        } catch (const std::exception& e) {
          failure = e.what();
        }
      }
    }
  }
  if (failure) fail(*failure);
  return *std::move(out);
}

}  // namespace quira::app

// Read-only work on the active document under its lock: the lock is held
// for the whole reading, and a failure (no document, an engine error) is
// thrown only once the lock is released, so that it never marks it poisoned.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "pdf/document.h"
#include "pdf/error.h"
#include "session/app_state.h"
#include "session/command_error.h"

namespace quira::app {

// The reader's value on the document `slot` holds; `none` when it holds
// none, or the engine's error text.
template <class Read>
auto read_locked(Guarded<std::optional<Document>>& slot, const std::string& none, Read&& read) {
  using Value = std::invoke_result_t<Read&, const Document&>;
  std::optional<Value> out;
  std::string failure = none;
  {
    auto doc = lock_or_recover(slot);
    if (doc->has_value()) {
      try {
        out.emplace(read(std::as_const(**doc)));
      } catch (const PdfError& e) {
        failure = e.message();
      }
    }
  }
  if (!out) fail(failure);
  return *std::move(out);
}

// The reader's value; "No document open", or the engine's error text.
template <class Read>
auto read_document(AppState& state, Read&& read) {
  return read_locked(*state.doc, "No document open", std::forward<Read>(read));
}

}  // namespace quira::app

// How a session operation fails: a CommandError carries the exact text the
// interface receives. Expected failures are thrown only once every session
// lock is released, so that they never mark a lock poisoned.
#pragma once

#include <stdexcept>
#include <string>

namespace quira::app {

// The refusal of every operation that needs an open document.
inline constexpr const char* kNoDocumentOpen = "No document open";

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

[[noreturn]] inline void fail(const std::string& text) { throw CommandError(text); }

}  // namespace quira::app

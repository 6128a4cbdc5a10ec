// Building the application context on a thread of its own with a large
// stack, as start-up does before any window exists; the failures stop the
// process with the texts and status start-up promises.
#pragma once

#include <cstddef>
#include <string>

#include "shell/app_context.h"

namespace quira::app::shell {

inline constexpr std::size_t kContextThreadStack = 8u << 20;

// Runs `build` on a new thread with `stack_bytes` of stack and waits for it.
// A thread that cannot be started stops the process with "unable to create
// thread with 8MiB stack"; a build that throws writes a line to standard
// error; both exit with status 101.
AppContext build_context_on_thread(std::size_t stack_bytes, AppContext (*build)());

// Writes the line to standard error and exits with status 101 at once,
// without unwinding: the failure exit of start-up and of a restart.
[[noreturn]] void stop_process(const std::string& message);

}  // namespace quira::app::shell

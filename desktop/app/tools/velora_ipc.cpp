// velora-ipc: the command surface on standard input and output, for tests and
// debugging; the line format is in ipc/json_lines.h. It reaches the same
// command table as the window, with its own AppState.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <iostream>
#include <memory>

#include "ai/request_pool.h"
#include "commands/registry.h"
#include "ipc/json_lines.h"
#include "session/app_state.h"

int main() {
  std::ios::sync_with_stdio(false);
  // Standard output carries the answers: log lines go to standard error.
  spdlog::set_default_logger(spdlog::stderr_color_mt("velora-ipc"));
  quira::app::ipc::AppHandle app;
  auto state = std::make_shared<quira::app::AppState>();
  // As the window's set-up does: the session's own events reach the output.
  quira::app::attach_app_handle(*state, app);
  // Nobody is left to read the answers of requests still waiting on a service.
  return quira::app::ipc::serve_json_lines(std::cin, std::cout, app, state, quira::app::commands::table(),
                                           quira::app::ai::abort_requests);
}

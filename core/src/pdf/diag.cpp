/*
 * Sends each warning as "[target] message" through one spdlog logger, set up on first use and then
 * kept.
 */
#include "pdf/diag.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace quira::diag {

namespace {

std::shared_ptr<spdlog::logger> engine_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    // spdlog throws when a name is registered twice, so an existing logger is reused with its own
    // level.
    if (auto existing = spdlog::get("quira_core")) return existing;
    auto created = spdlog::stderr_color_mt("quira_core");
    created->set_level(spdlog::level::warn);
    return created;
  }();
  return logger;
}

}  // namespace

void warn(std::string_view target, std::string_view message) {
  engine_logger()->warn("[{}] {}", target, message);
}

}  // namespace quira::diag

/*
 * Finds a target's logger in spdlog's registry, or creates one on stderr, and warns through it.
 */
#include "session/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>

namespace quira::app::log {

std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  static std::mutex creating;
  // Lookup and creation are one step, because spdlog throws when a name is registered twice.
  std::lock_guard lock(creating);
  const std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto created = spdlog::stderr_color_mt(name);
  created->set_level(spdlog::level::warn);
  return created;
}

void warn(std::string_view target, std::string_view message) { logger_for(target)->warn("{}", message); }

}  // namespace quira::app::log

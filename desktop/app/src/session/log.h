// The session's warnings: the logging facade at warn level, one logger per
// target name (created on first use), so a sink can watch one target.
#pragma once

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace quira::app::log {

inline constexpr std::string_view kCommandsTarget = "velora_desktop_lib::commands";

std::shared_ptr<spdlog::logger> logger_for(std::string_view target);
void warn(std::string_view target, std::string_view message);

}  // namespace quira::app::log

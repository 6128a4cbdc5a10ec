// The command index: the 182 command names, the only key of dispatch, each
// marked synchronous (runs in the handler on the main thread) or
// asynchronous (runs as a task on the runtime). Lookup is exact, byte for
// byte, narrowed by the name's length, and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quira::app::ipc {

inline constexpr std::size_t kCommandCount = 182;
// Every command name is this long or longer, and no longer than the max.
inline constexpr std::size_t kMinCommandName = 4;
inline constexpr std::size_t kMaxCommandName = 24;

enum class Arm { kSync, kAsync };

struct CommandInfo {
  std::string_view name;
  Arm arm;
};

const std::array<CommandInfo, kCommandCount>& command_index();

// The command's position in the index, or none.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

}  // namespace quira::app::ipc

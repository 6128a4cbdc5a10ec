// The diagnostic dump of one page's display list: the page size, the first
// text commands and every image with their fonts, matrices and sizes, and
// the totals. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/app_state.h"

namespace quira::app {

// Text commands that get a line of their own; the total counts them all.
inline constexpr std::size_t kMaxDumpedTextLines = 40;

// "No document open", "Invalid page", else the engine's error text.
std::vector<std::string> debug_draw_commands(AppState& state, std::uint64_t page_index);

}  // namespace quira::app

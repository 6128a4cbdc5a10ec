// The strict reading that the AI settings and endpoint files share: one JSON
// value with no key given twice in any object (nlohmann's parser would keep
// the last one silently), and the per-user configuration folder they lie in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/json_fwd.h"

namespace quira::app::ai {

// The parsed value; none for invalid JSON or a repeated key. The key, when
// one was repeated, goes to `duplicate`.
std::optional<ipc::Value> parse_strict(const std::string& text, std::string* duplicate = nullptr);

// $XDG_CONFIG_HOME when absolute, else ~/.config, else the current folder.
std::filesystem::path config_home();

// The file's bytes; none when it is missing, unreadable or larger than `limit`.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit,
                                           std::string* reason = nullptr);

}  // namespace quira::app::ai

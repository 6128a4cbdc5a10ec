// The user's documents folder as the XDG user-folder rules name it:
// $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of
// ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs. The folder need not exist.
#pragma once

#include <filesystem>
#include <optional>

namespace quira::app::platform {

// None when neither names an absolute folder other than the home folder
// itself (the user-folder rules' way of saying "not set").
std::optional<std::filesystem::path> documents_dir();

}  // namespace quira::app::platform

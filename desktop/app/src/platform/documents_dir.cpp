/*
 * Looks for the folder in the environment first and in user-dirs.dirs second, and passes either
 * value through usable(), which expands $HOME and rejects what cannot serve. A set variable
 * settles the result: the file is not read even when usable() rejects the variable's value.
 */
#include "platform/documents_dir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quira::app::platform {
namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a few lines; a longer file is not one.
constexpr std::size_t kMaxUserDirsLines = 200;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> usable(std::string value, const std::optional<std::string>& home) {
  constexpr std::string_view kHome = "$HOME";
  // Expanded at the start only: with HOME=/home/u, "$HOME/Docs" becomes "/home/u/Docs".
  if (value.rfind(kHome, 0) == 0) {
    if (!home) return std::nullopt;
    value = *home + value.substr(kHome.size());
  }
  const fs::path folder = fs::path(value).lexically_normal();
  if (!folder.is_absolute()) return std::nullopt;
  if (home && folder == fs::path(*home).lexically_normal()) return std::nullopt;
  return folder;
}

// The value of `XDG_DOCUMENTS_DIR="..."` in the file, none when absent.
std::optional<std::string> user_dirs_value(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  for (std::size_t n = 0; n < kMaxUserDirsLines && std::getline(in, line); ++n) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    // The key must open the line, so one commented out with # is passed over.
    if (line.rfind(kKey, 0) != 0) continue;
    const std::size_t end = line.find('"', kKey.size());
    if (end == std::string::npos) return std::nullopt;
    // The line XDG_DOCUMENTS_DIR="$HOME/Docs" yields $HOME/Docs, still unexpanded; usable() does
    // the rest.
    return line.substr(kKey.size(), end - kKey.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> documents_dir() {
  const std::optional<std::string> home = env("HOME");
  if (const auto named = env("XDG_DOCUMENTS_DIR")) return usable(*named, home);
  fs::path config;
  if (const auto config_home = env("XDG_CONFIG_HOME")) {
    config = *config_home;
  } else if (home) {
    config = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  const auto value = user_dirs_value(config / "user-dirs.dirs");
  if (!value) return std::nullopt;
  return usable(*value, home);
}

}  // namespace quira::app::platform

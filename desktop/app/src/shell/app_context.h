// The built-in application context: identity, the one window "main", the
// updater's settings, the package information, the default window icon, the
// window's permissions and the embedded interface files. All of it is fixed
// at build time; `run::inner` assembles it once at start-up.
#pragma once

#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/default_icon.h"
#include "shell/permissions.h"

namespace quira::app::shell {

struct WindowConfig {
  std::string_view label;
  std::string_view title;
  std::string_view url;  // a path of the embedded-asset protocol
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true, closable = true, minimizable = true, maximizable = true;
  bool decorations = true, visible = true, focused = true;
  bool native_file_drop = false;  // files dropped on the window reach the page as browser drops
  bool zoom_hotkeys = false;
  bool devtools = false;
};

struct UpdaterConfig {
  std::vector<std::string_view> endpoints;
  std::string_view public_key;  // Base64 of the key's two-line text form
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
};

struct SemanticVersion {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string_view name;
  SemanticVersion version;
  std::vector<std::string_view> authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  DefaultIcon default_icon{};  // 8-bit RGBA
  PermissionSet permissions;
  AssetStore assets;

  const WindowConfig& main_window() const { return config.windows.front(); }
};

}  // namespace quira::app::shell

namespace quira::app::run {

shell::AppContext inner();

// The test variant's updater settings (QUIRA_UPDATE_ENDPOINT,
// QUIRA_UPDATE_PUBLIC_KEY) over the built-in ones; the shipped program
// never calls it.
void apply_update_overrides_from_environment(shell::AppContext& context);

}  // namespace quira::app::run

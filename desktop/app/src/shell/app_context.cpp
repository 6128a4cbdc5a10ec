#include "shell/app_context.h"

#include <cstdlib>

namespace quira::app::run {

shell::AppContext inner() {
  shell::AppContext context;
  shell::WindowConfig main;
  main.label = "main";
  main.title = "Velora";
  main.url = "/index.html";
  main.width = 1280, main.height = 800;
  main.min_width = 900, main.min_height = 600;
  context.config = shell::AppConfig{
      "Velora",
      "0.3.17",
      "com.quira.desktop",
      {main},
      // Build settings: a release build names the maker's server and key; with
      // no key the updater is off and sends nothing.
      {{QUIRA_UPDATE_ENDPOINT}, QUIRA_UPDATE_PUBLIC_KEY},
  };
  context.package = shell::PackageInfo{"Velora", {0, 3, 17}, {}, "A desktop PDF editor", "velora-desktop"};
  context.default_icon = shell::kDefaultWindowIcon;
  context.permissions = shell::main_window_permissions();
  context.assets = shell::embedded_asset_store();
  return context;
}

void apply_update_overrides_from_environment(shell::AppContext& context) {
  // getenv's texts live as long as the process: the views stay valid.
  if (const char* endpoint = std::getenv("QUIRA_UPDATE_ENDPOINT"))
    context.config.updater.endpoints = {endpoint};
  if (const char* key = std::getenv("QUIRA_UPDATE_PUBLIC_KEY")) context.config.updater.public_key = key;
}

}  // namespace quira::app::run

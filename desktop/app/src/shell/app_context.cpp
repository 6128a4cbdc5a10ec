#include "shell/app_context.h"

#include <cstdlib>

namespace quira::app::run {

namespace {

// The icon artwork: a white page with a folded corner on the accent colour.
std::array<std::uint8_t, shell::kIconSize * shell::kIconSize * 4> draw_icon() {
  std::array<std::uint8_t, shell::kIconSize * shell::kIconSize * 4> pixels{};
  constexpr int n = shell::kIconSize;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      std::uint8_t* p = &pixels[(y * n + x) * 4];
      bool corner = (x < 3 || x > n - 4) && (y < 3 || y > n - 4);
      bool page = x >= 9 && x <= 22 && y >= 6 && y <= 25 && x - y <= 12;
      std::uint8_t r = 0xe5, g = 0x49, b = 0x2d;
      if (page) r = g = b = 0xff;
      p[0] = r, p[1] = g, p[2] = b, p[3] = corner ? 0 : 0xff;
    }
  }
  return pixels;
}

}  // namespace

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
  context.default_icon = draw_icon();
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

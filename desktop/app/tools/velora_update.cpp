// velora-update: the self-updater from outside, for checks against a test
// server. `velora-update --endpoint URL --public-key B64 --current V
// --target PATH check|install` writes JSON lines: the check record (or
// null), for install the progress events and {"installed":V}, or
// {"error":text} with exit status 1.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "update/minisign.h"
#include "update/update_service.h"

int main(int argc, char** argv) {
  quira::app::update::UpdaterSettings settings;
  std::string target, action;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--endpoint" && has_value) {
      settings.endpoints.push_back(argv[++i]);
    } else if (arg == "--public-key" && has_value) {
      settings.public_key = argv[++i];
    } else if (arg == "--current" && has_value) {
      settings.current_version = argv[++i];
    } else if (arg == "--target" && has_value) {
      target = argv[++i];
    } else {
      action = arg;
    }
  }
  try {
    const auto offer = quira::app::update::check_for_update(settings);
    if (action == "check") {
      std::cout << (offer ? quira::app::update::check_record_json(*offer, settings.current_version) : "null")
                << '\n';
      return 0;
    }
    if (action != "install" || target.empty())
      throw quira::app::update::UpdateError(
          "usage: velora-update --endpoint URL --public-key B64 --current V "
          "--target PATH check|install");
    if (!offer) {
      std::cout << nlohmann::json(nullptr).dump() << '\n';
      return 0;
    }
    quira::app::update::download_and_install(
        settings, *offer, target,
        [](const quira::app::update::DownloadEvent& e) {
          std::cout << quira::app::update::event_json(e) << '\n' << std::flush;
        },
        nullptr);
    std::cout << nlohmann::json{{"installed", offer->version}}.dump() << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cout << nlohmann::json{{"error", e.what()}}.dump() << '\n';
    return 1;
  }
}

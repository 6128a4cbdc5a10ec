// The self-updater the shell and velora-update drive: the manifest checked
// at the first endpoint that answers, the offer kept only when newer than
// the running version, then download, signature check and install. With no
// public key or no endpoint it is off and sends no request at all.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/download.h"
#include "update/manifest.h"

namespace quira::app::update {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of the minisign key's text form
  std::string current_version;
  std::string platform{current_platform()};
};

// Off without a signing key or an endpoint: a build that names no server.
bool updater_enabled(const UpdaterSettings& settings);
inline constexpr std::string_view kUpdatesOffText = "Updates are not enabled in this build";

// None when the updater is off or nothing newer is offered; UpdateError
// when no endpoint gives a readable manifest.
std::optional<UpdateOffer> check_for_update(const UpdaterSettings& settings);

// Downloads the offer's package, verifies it (nothing reaches the install
// location before that) and installs it at `target`. UpdateError texts of
// the steps; on any failure the target is left as it was.
void download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                          const std::filesystem::path& target, const DownloadProgress& progress,
                          const std::atomic<bool>* cancel);

}  // namespace quira::app::update

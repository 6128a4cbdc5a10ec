/*
 * Runs the update steps in order: find an offer, compare versions, download, verify, install.
 * check_for_update supplies the offer that download_and_install takes, and both test
 * updater_enabled before any request.
 */
#include "update/updater.h"

#include "update/install.h"
#include "update/minisign.h"

namespace quira::app::update {

bool updater_enabled(const UpdaterSettings& settings) {
  return !settings.public_key.empty() && !settings.endpoints.empty();
}

std::optional<UpdateOffer> check_for_update(const UpdaterSettings& settings) {
  if (!updater_enabled(settings)) return std::nullopt;
  std::optional<UpdateError> last;
  for (const std::string& endpoint : settings.endpoints) {
    try {
      UpdateOffer offer = parse_manifest(fetch_manifest(endpoint), settings.platform);
      // The first manifest that parses decides: when it offers nothing newer, later endpoints are
      // not asked.
      if (!is_newer(offer, settings.current_version)) return std::nullopt;
      return offer;
    } catch (const UpdateError& e) {
      last = e;
    }
  }
  // Reached when no endpoint gave a manifest; enabled settings name at least one, so `last` is
  // set.
  throw *last;
}

void download_and_install(const UpdaterSettings& settings, const UpdateOffer& offer,
                          const std::filesystem::path& target, const DownloadProgress& progress,
                          const std::atomic<bool>* cancel) {
  if (!updater_enabled(settings)) throw UpdateError(std::string(kUpdatesOffText));
  if (!is_newer(offer, settings.current_version))
    throw UpdateError("Update signature does not match version " + offer.version);
  const Bytes package = download_package(offer.url, progress, cancel);
  verify_package(package, offer, settings.public_key, settings.platform);
  install_package(target, package);
}

}  // namespace quira::app::update

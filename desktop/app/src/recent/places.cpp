#include "recent/places.h"

#include "platform/secret_store.h"
#include "settings/settings.h"

namespace quira::app::recent {
namespace {

// The sync keys are plain settings; the secret fields are not needed here.
class NoSecrets : public platform::SecretStore {
 public:
  std::optional<std::string> get(std::string_view) override { return std::nullopt; }
  void set(std::string_view, std::string_view) override {}
};

}  // namespace

RecentPlaces current_places() {
  NoSecrets none;
  const settings::AppSettings s = settings::load_app_settings(none);
  return {settings::app_data_dir() / "recent.json", cloud_manifest_path(s.sync_enabled, s.sync_folder),
          settings::device_id()};
}

}  // namespace quira::app::recent

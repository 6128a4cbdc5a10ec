/*
 * Gathers the manifest paths and device id from the settings, which are loaded anew on each call.
 */
#include "recent/places.h"

#include "settings/settings.h"

namespace quira::app::recent {

RecentPlaces current_places() {
  const settings::AppSettings s = settings::load_plain_settings();
  return {settings::app_data_dir() / "recent.json", cloud_manifest_path(s.sync_enabled, s.sync_folder),
          settings::device_id()};
}

}  // namespace quira::app::recent

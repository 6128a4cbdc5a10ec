// Where the recent-files lists live for this user and machine: the data
// folder, the sync folder of the settings, and the machine's name.
#pragma once

#include "recent/recent_files.h"

namespace quira::app::recent {

RecentPlaces current_places();

}  // namespace quira::app::recent

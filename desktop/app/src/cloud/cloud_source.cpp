/*
 * Builds the display label of a cloud document; a provider it does not know appears under its raw
 * name.
 */
#include "cloud/cloud_source.h"

#include <fmt/format.h>

namespace quira::app {

std::string cloud_label(const CloudSource& origin) {
  if (origin.provider == "google") return "Google Drive: " + origin.file_name;
  if (origin.provider == "onedrive") return "OneDrive: " + origin.file_name;
  return fmt::format("{}: {}", origin.provider, origin.file_name);
}

}  // namespace quira::app

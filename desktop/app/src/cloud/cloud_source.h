// Where an open document came from in the cloud: the provider, the file's
// id and name, and the remote modification time last seen (whole Unix
// seconds, 0 unknown). The session keeps one per tab; the drive module
// compares the time before it writes.
#pragma once

#include <cstdint>
#include <string>

namespace quira::app {

struct CloudSource {
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
  friend bool operator==(const CloudSource&, const CloudSource&) = default;
};

// "Google Drive: {}", "OneDrive: {}", else "{provider}: {}", with the name.
std::string cloud_label(const CloudSource& origin);

}  // namespace quira::app

// The recently opened files: the list in the data folder, newest first, and
// its optional twin in the sync folder, merged entry by entry. Every command
// reads the files afresh; nothing is kept between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quira::app::recent {

struct RecentEntry {
  std::string path;
  std::string name;
  std::int64_t timestamp = 0;
  std::string device_id;

  bool operator==(const RecentEntry&) const = default;
};

using Entries = std::vector<RecentEntry>;

inline constexpr std::size_t kMaxEntries = 30;

// Where the two lists live and who this machine is.
struct RecentPlaces {
  std::filesystem::path local_file;
  std::optional<std::filesystem::path> folder_file;  // none while folder sync is off
  std::string device_id;
};

// The entries of a manifest file, or none when it is missing or malformed.
Entries read_manifest(const std::filesystem::path& path);
// Replaces the whole file; the system's text on failure.
std::optional<std::string> write_manifest(const std::filesystem::path& path, const Entries& entries);
// Drops this machine's entries whose file is gone; rewrites `path` when any went.
void prune_missing(Entries& entries, const std::filesystem::path& path, const std::string& device_id);
Entries merge_manifests(const Entries& first, const Entries& second);
// The folder manifest inside the sync folder, moving an older folder name first.
std::optional<std::filesystem::path> cloud_manifest_path(bool sync_enabled, const std::string& sync_folder);

// The five commands. Failures throw CommandError with the text for the interface.
Entries add_recent_file(const RecentPlaces& places, const std::string& path, const std::string& name,
                        std::int64_t now);
// The `now` of add_recent_file: seconds since the Unix epoch.
std::int64_t now_seconds();
Entries get_recent_files(const RecentPlaces& places);
Entries remove_recent_file(const RecentPlaces& places, const std::string& path);
void clear_recent_files(const RecentPlaces& places);
Entries sync_recent_now(const RecentPlaces& places);

}  // namespace quira::app::recent

// The local copies of cloud files: the cache folder (cloud-cache/{provider}
// in the data folder, 0700), the copy's name (id, "_", sanitised name) and
// the record beside it ("{copy}.meta.json", 0600) with the id, the name,
// the remote time and the SHA-256 of the bytes last synced. Which copy is
// reused and when one is fetched is the drive module's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quira::app::cloud_drive {

inline constexpr std::size_t kMaxSanitizedNameChars = 120;
inline constexpr std::size_t kMaxCacheMetaBytes = 64u << 10;

struct CacheMeta {
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
  // Hex of the bytes last downloaded or uploaded; none reads as in sync.
  std::optional<std::string> sha256;
  friend bool operator==(const CacheMeta&, const CacheMeta&) = default;
};

// Letters, digits, "-" and "." kept, each other character one "_"; ".pdf"
// appended unless it ends so in any case; then cut to 120 characters.
std::string sanitize_filename(std::string_view name);

// cloud-cache/{provider} under the data folder, made 0700 (a failure is
// left to the write that follows).
std::filesystem::path cloud_cache_dir(const std::filesystem::path& data_dir, std::string_view provider);
// The copy of one cloud file; makes the provider folder.
std::filesystem::path cache_file_path(const std::filesystem::path& data_dir, std::string_view provider,
                                      std::string_view file_id, std::string_view sanitized_name);
std::filesystem::path cache_meta_path(const std::filesystem::path& copy);

// Compact JSON, keys file_id, file_name, remote_modified[, sha256].
std::string cache_meta_text(const CacheMeta& meta);
// None for a record that does not parse or lacks one of the three keys.
std::optional<CacheMeta> read_cache_meta_text(std::string_view text);
std::optional<CacheMeta> read_cache_meta(const std::filesystem::path& copy);
// Replaces the record (0600); throws std::runtime_error with the system's text.
void write_cache_meta(const std::filesystem::path& copy, const CacheMeta& meta);

// Lower-case hex SHA-256 of a file, read in pieces; none when unreadable.
std::optional<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace quira::app::cloud_drive

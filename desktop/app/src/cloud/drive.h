// The two cloud drives' file interfaces (Google Drive v3, Microsoft Graph
// v1.0): listing PDFs, downloading one into the cache (streamed to a
// ".part" file, renamed when whole), uploading a saved file over the cloud
// file it came from (after checking nobody changed it meanwhile) and a
// file's modification time. Blocking, on the calling thread; no state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_source.h"
#include "cloud/token_store.h"
#include "ipc/json_fwd.h"

namespace quira::app::cloud_drive {

// One cloud file; a size past it is refused before or while it moves.
inline constexpr std::uint64_t kMaxCloudFileBytes = 2ull << 30;
inline constexpr std::size_t kMaxListReplyBytes = 8u << 20;
inline constexpr std::uint64_t kMaxListEntries = 100;
inline constexpr std::size_t kMaxFileIdBytes = 256;
// Drive's simple upload takes 5 MB at most; past this both providers resume.
inline constexpr std::uint64_t kSimpleUploadMaxBytes = 4u << 20;
// Chunks must be multiples of 256 KiB (Drive) and 320 KiB (Graph).
inline constexpr std::size_t kDriveChunkBytes = 32 * (256u << 10);
inline constexpr std::size_t kGraphFragmentBytes = 25 * (320u << 10);
// A Retry-After longer than this is reported instead of waited for.
inline constexpr std::chrono::seconds kMaxRetryWait{10};
inline constexpr std::chrono::milliseconds kConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kRequestTimeout{300'000};

struct CloudFileEntry {
  std::string id;
  std::string name;
  std::string provider;
  std::int64_t modified = 0;
  std::uint64_t size_bytes = 0;
};

struct CloudDownloadResult {
  std::string path;
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
  // Where local changes the cloud never got were kept before the copy
  // was replaced.
  std::optional<std::string> kept_local_copy;
  CloudSource into_source() const { return {provider, file_id, file_name, remote_modified}; }
};

struct CloudUploadResult {
  std::string provider;
  std::string file_id;
  std::string file_name;
  std::int64_t remote_modified = 0;
  std::string message;
};

// The cloud file changed since the origin's time: nothing was written.
class UploadConflict : public std::runtime_error {
 public:
  UploadConflict(const std::string& text, std::int64_t remote) : std::runtime_error(text), remote_modified(remote) {}
  std::int64_t remote_modified;
};

// Each operation throws std::runtime_error with the user's text.
std::vector<CloudFileEntry> list_pdfs(const cloud_oauth::CloudEnv& env, std::string_view provider,
                                      const std::optional<std::string>& query, std::uint64_t limit);
CloudDownloadResult download_pdf(const cloud_oauth::CloudEnv& env, std::string_view provider,
                                 const std::string& file_id, const std::string& file_name, bool force);
// Unless `overwrite`, throws UploadConflict when the remote time differs
// from the origin's (or the origin's is unknown).
CloudUploadResult upload_pdf(const cloud_oauth::CloudEnv& env, const CloudSource& origin,
                             const std::string& local_path, bool overwrite);
// The remote modification time, 0 when the service gives none.
std::int64_t fetch_modified(const cloud_oauth::CloudEnv& env, std::string_view provider, const std::string& file_id);

// "Invalid cloud file id: {}" unless 1 to 256 bytes of [A-Za-z0-9._!~-],
// "." and ".." refused.
void check_file_id(std::string_view file_id);
// RFC 3339 with any offset and fraction as Unix seconds; 0 when it does not parse.
std::int64_t parse_rfc3339(std::string_view text);

ipc::Json to_json(const CloudFileEntry& entry);
ipc::Json to_json(const std::vector<CloudFileEntry>& entries);
ipc::Json to_json(const CloudDownloadResult& result);
ipc::Json to_json(const CloudUploadResult& result);
ipc::Json to_json(const CloudSource& source);

}  // namespace quira::app::cloud_drive

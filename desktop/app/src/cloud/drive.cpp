/*
 * Lists, downloads and uploads PDFs in Google Drive or OneDrive, keeping cached copies with a
 * record of the bytes last synced. Arguments are checked before a session is opened, and requests
 * then go to the google or graph functions. A download streams into a part file, moves unsynced
 * edits aside, replaces the copy and writes the record. An upload compares remote times unless
 * told to overwrite, sends the file while threads hash and duplicate it, and refreshes the cache
 * last. The recorded SHA-256 is what tells local edits from synced bytes.
 */
#include "cloud/drive.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/drive_requests.h"
#include "cloud/file_cache.h"
#include "cloud/sha256.h"
#include "platform/file_write.h"
#include "platform/streamed_file.h"

namespace quira::app::cloud_drive {

namespace fs = std::filesystem;
using detail::DriveSession;

namespace {

bool is_google(std::string_view provider) { return provider == "google"; }

// The dispatches below send anything but "google" to the graph functions, so this has to run first
// or an unknown name would be handled as OneDrive.
void check_provider(std::string_view provider) {
  if (provider != "google" && provider != "onedrive")
    throw std::runtime_error(fmt::format("Unknown cloud provider: {}", provider));
}

std::string display_name(const std::string& file_name, std::string_view file_id) {
  return file_name.empty() ? std::string(file_id) : file_name;
}

// The body of a download, written to "{copy}.part" as it arrives and hashed
// on the way; the file goes when the object does unless it was renamed.
class PartFile {
 public:
  PartFile(const fs::path& path, std::string name) : path_(path.string()), file_(opened(path_)), name_(std::move(name)) {}

  void write(std::string_view chunk) {
    // Compared by subtraction so that no sum can overflow; bytes_ stays within the limit because a
    // chunk that would pass it throws before being counted. With 10 bytes of room left, a chunk of
    // 10 is written and one of 11 is refused.
    if (chunk.size() > kMaxCloudFileBytes - bytes_) throw std::runtime_error(fmt::format("{} is larger than 2 GiB", name_));
    bytes_ += chunk.size();
    writing([&] { file_.write(chunk); });
    sha256_.add(chunk);
  }
  std::uint64_t bytes() const { return bytes_; }
  // Closes; the digest of what was written.
  std::string finish() {
    writing([&] { file_.close(); });
    return sha256_.finish();
  }
  // The copy's old bytes are held by the result, freed once it is dropped.
  ReplacedFile rename_to(const fs::path& target) {
    try {
      return file_.rename_over(target.string());
    } catch (const FileWriteError& e) {
      throw std::runtime_error(e.what());
    }
  }

 private:
  static StreamedFile opened(const std::string& path) {
    try {
      return StreamedFile(path);
    } catch (const FileWriteError& e) {
      throw std::runtime_error(fmt::format("Cannot write {}: {}", path, e.what()));
    }
  }
  template <class Step>
  void writing(Step step) {
    try {
      step();
    } catch (const FileWriteError& e) {
      throw std::runtime_error(fmt::format("Cannot write {}: {}", path_, e.what()));
    }
  }

  // Declared before file_, since members are initialised in declaration order and opened() reads
  // the path.
  std::string path_;
  StreamedFile file_;
  std::string name_;
  BackgroundSha256 sha256_;
  std::uint64_t bytes_ = 0;
};

std::int64_t modified_in(DriveSession& s, const std::string& file_id) {
  return is_google(s.provider()) ? detail::google::modified(s, file_id) : detail::graph::modified(s, file_id);
}

// The SHA-256 of the copy a download is about to replace, hashed on a
// thread while the download runs, when its record holds one to compare
// with. A copy written meanwhile (its size or time moved on) is hashed
// again when asked.
class EarlyCopyHash {
 public:
  // The stamp is taken before hashing starts, so a change made during the hash shows as a
  // different stamp in get(). With no copy or no recorded hash, no thread is started.
  explicit EarlyCopyHash(fs::path copy) : copy_(std::move(copy)), stamp_(stamp_of(copy_)) {
    const auto meta = stamp_ ? read_cache_meta(copy_) : std::nullopt;
    if (meta && meta->sha256) early_ = std::async(std::launch::async, file_sha256, copy_);
  }
  std::optional<std::string> get() {
    // A future gives its value once; a second call finds it invalid and hashes the file afresh.
    std::optional<std::string> early = early_.valid() ? early_.get() : std::nullopt;
    return early && stamp_of(copy_) == stamp_ ? early : file_sha256(copy_);
  }

 private:
  struct Stamp {
    std::uintmax_t size;
    fs::file_time_type time;
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  static std::optional<Stamp> stamp_of(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return std::nullopt;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return Stamp{size, time};
  }

  fs::path copy_;
  std::optional<Stamp> stamp_;
  // The future comes from std::async, so destroying it waits for the hash to end, even when the
  // download has failed.
  std::future<std::optional<std::string>> early_;
};

// A copy whose bytes differ from those last synced holds the user's saved
// edits: it moves aside, under a name of its own, before being replaced.
std::optional<std::string> keep_unsynced_copy(const fs::path& copy, EarlyCopyHash& copy_hash, std::int64_t now) {
  std::error_code error;
  if (!fs::exists(copy, error)) return std::nullopt;
  const auto meta = read_cache_meta(copy);
  // Without a recorded hash there is nothing to compare, and the copy is not moved. A copy that
  // cannot be hashed gives an empty result, which differs from the recorded one, so it is moved
  // aside as if edited.
  if (!meta || !meta->sha256 || copy_hash.get() == meta->sha256) return std::nullopt;
  // A copy named a.pdf at time 1700000000 becomes a.unsynced-1700000000.pdf in the same folder.
  const fs::path kept = copy.parent_path() / fmt::format("{}.unsynced-{}.pdf", copy.stem().string(), now);
  fs::rename(copy, kept, error);
  if (error) throw std::runtime_error(fmt::format("Cannot keep the local changes of {}: {}", copy.string(), error.message()));
  return kept.string();
}

CloudDownloadResult fetch_into_cache(DriveSession& s, const fs::path& copy, const std::string& file_id,
                                     const std::string& file_name) {
  const cloud_oauth::Endpoints& e = s.env().endpoints;
  http::Request r = detail::drive_request(
      "GET", is_google(s.provider()) ? detail::google::download_url(e, file_id) : detail::graph::download_url(e, file_id));
  // Created before the request so that hashing overlaps the transfer. The part file below must
  // outlive send, because the sink holds it by reference.
  EarlyCopyHash copy_hash(copy);
  PartFile part(fs::path(copy.string() + ".part"), display_name(file_name, file_id));
  r.body_sink = [&part](std::string_view chunk) { part.write(chunk); };
  // The cap on an error body; a whole file goes through the sink.
  r.max_body_bytes = kMaxCloudFileBytes + 1;
  const http::Reply reply = s.send(std::move(r), detail::Retry::when_limited);
  if (!reply.ok())
    throw std::runtime_error(fmt::format("{} download failed (HTTP {}){}",
                                         is_google(s.provider()) ? "Google Drive" : "OneDrive", reply.status_text(),
                                         detail::limit_hint(reply)));
  const std::string sha256 = part.finish();
  // The bytes have already arrived, so a failed time query does not discard them. The time is then
  // 0, unknown, and a later upload with that origin is a conflict unless it overwrites.
  std::int64_t remote = 0;
  try {
    remote = modified_in(s, file_id);
  } catch (const std::exception&) {
    remote = 0;
  }
  // Checked before the cached copy is touched, so an empty body cannot replace it.
  if (part.bytes() == 0) throw std::runtime_error("Downloaded file is empty.");
  CloudDownloadResult result{copy.string(), s.provider(), file_id, file_name, remote, std::nullopt};
  // Has to come before rename_to, which would put the download over the unsynced edits.
  result.kept_local_copy = keep_unsynced_copy(copy, copy_hash, s.env().now());
  // The replaced copy is freed once the record is written, off this thread.
  const ReplacedFile old_copy = part.rename_to(copy);
  write_cache_meta(copy, CacheMeta{file_id, file_name, remote, sha256});
  return result;
}

std::uint64_t upload_size(const std::string& local_path, const std::string& name) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(local_path, error);
  // On failure file_size returns the largest value of its type, so the error is tested before the
  // limits.
  if (error) throw std::runtime_error(fmt::format("Cannot read {}: {}", local_path, error.message()));
  if (size == 0) throw std::runtime_error("Cannot upload an empty PDF.");
  if (size > kMaxCloudFileBytes) throw std::runtime_error(fmt::format("{} is larger than 2 GiB", name));
  return size;
}

void check_unchanged(DriveSession& s, const CloudSource& origin, const std::string& local_path) {
  // Read even when the known time is 0, because UploadConflict carries the remote one. An unknown
  // time cannot prove the file unchanged, so it ends in a conflict too.
  const std::int64_t remote = modified_in(s, origin.file_id);
  if (origin.remote_modified != 0 && remote == origin.remote_modified) return;
  throw UploadConflict(fmt::format("{} changed since it was opened. Your changes are saved at {}; nothing was uploaded.",
                                   cloud_label(origin), local_path),
                       remote);
}

// The copy and its record follow the upload: its bytes are now in sync.
// The file's SHA-256 and, unless the file is the copy itself, a private
// duplicate of it beside the copy are made on threads while the upload
// runs; the duplicate replaces the copy only once the upload succeeded.
class CacheRefresh {
 public:
  CacheRefresh(const cloud_oauth::CloudEnv& env, const CloudSource& origin, const std::string& local_path)
      : origin_(origin),
        local_path_(local_path),
        copy_(cache_file_path(env.data_dir, origin.provider, origin.file_id, sanitize_filename(origin.file_name))),
        sha256_(std::async(std::launch::async, file_sha256, fs::path(local_path))) {
    std::error_code error;
    // A copy that does not exist yet is not equivalent, so a duplicate is made for it. When the
    // file is the copy itself, duplicate_ stays empty, which commit and the destructor take to
    // mean that there is nothing to replace or remove.
    if (fs::equivalent(copy_, local_path, error)) return;
    duplicate_ = fs::path(copy_.string() + ".upload");
    duplicated_ = std::async(std::launch::async, [from = fs::path(local_path), to = duplicate_] {
      std::error_code error;
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
      if (!error) fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
      return error;
    });
  }
  // Cleans up when the upload throws. The wait comes first, since the thread could otherwise
  // create the duplicate after its removal; after a successful commit the file has been renamed
  // and the removal finds nothing.
  ~CacheRefresh() {
    if (duplicate_.empty()) return;
    if (duplicated_.valid()) duplicated_.wait();
    std::error_code ignored;
    fs::remove(duplicate_, ignored);
  }
  CacheRefresh(const CacheRefresh&) = delete;
  CacheRefresh& operator=(const CacheRefresh&) = delete;

  void commit(std::int64_t remote) {
    // Waits for the hash; a file that could not be read throws here, before the copy or its record
    // changes.
    const auto sha256 = sha256_.get();
    if (!sha256) throw std::runtime_error(fmt::format("Cannot read {}: cannot open the file", local_path_));
    if (!duplicate_.empty()) {
      std::error_code error = duplicated_.get();
      // The record is written after this rename, so it describes bytes that are already in place.
      if (!error) fs::rename(duplicate_, copy_, error);
      if (error) throw std::runtime_error(error.message());
    }
    write_cache_meta(copy_, CacheMeta{origin_.file_id, origin_.file_name, remote, *sha256});
  }

 private:
  CloudSource origin_;
  std::string local_path_;
  fs::path copy_;
  fs::path duplicate_;
  std::future<std::optional<std::string>> sha256_;
  std::future<std::error_code> duplicated_;
};

}  // namespace

std::vector<CloudFileEntry> list_pdfs(const cloud_oauth::CloudEnv& env, std::string_view provider,
                                      const std::optional<std::string>& query, std::uint64_t limit) {
  check_provider(provider);
  DriveSession s(env, provider);
  return is_google(provider) ? detail::google::list(s, query, limit) : detail::graph::list(s, query, limit);
}

CloudDownloadResult download_pdf(const cloud_oauth::CloudEnv& env, std::string_view provider,
                                 const std::string& file_id, const std::string& file_name, bool force) {
  check_provider(provider);
  check_file_id(file_id);
  const fs::path copy = cache_file_path(env.data_dir, provider, file_id, sanitize_filename(file_name));
  std::error_code error;
  // For a missing copy file_size returns its largest value, which is above 0, so the error test is
  // what rejects it. An empty copy is fetched again.
  if (!force && fs::file_size(copy, error) > 0 && !error) {
    // No request is made on this path: the time is the recorded one, which may be older than the
    // remote file's.
    const auto meta = read_cache_meta(copy);
    return {copy.string(), std::string(provider), file_id, file_name, meta ? meta->remote_modified : 0, std::nullopt};
  }
  DriveSession s(env, provider);
  return fetch_into_cache(s, copy, file_id, file_name);
}

CloudUploadResult upload_pdf(const cloud_oauth::CloudEnv& env, const CloudSource& origin,
                             const std::string& local_path, bool overwrite) {
  check_provider(origin.provider);
  check_file_id(origin.file_id);
  const std::uint64_t size = upload_size(local_path, display_name(origin.file_name, origin.file_id));
  // Opening the file now reports an unreadable one before the session is created.
  if (!std::ifstream(local_path, std::ios::binary))
    throw std::runtime_error(fmt::format("Cannot read {}: cannot open the file", local_path));
  DriveSession s(env, origin.provider);
  if (!overwrite) check_unchanged(s, origin, local_path);
  // Built after the conflict check, so a refused upload starts no threads and leaves the cache
  // alone.
  CacheRefresh refresh(env, origin, local_path);
  std::int64_t remote = is_google(origin.provider) ? detail::google::upload(s, origin, local_path, size)
                                                   : detail::graph::upload(s, origin, local_path, size);
  // An upload that yields no time gives 0; asking again lets the record and the result hold a
  // known one.
  if (remote == 0) remote = modified_in(s, origin.file_id);
  refresh.commit(remote);
  return {origin.provider, origin.file_id, origin.file_name, remote, "Uploaded to " + cloud_label(origin)};
}

std::int64_t fetch_modified(const cloud_oauth::CloudEnv& env, std::string_view provider, const std::string& file_id) {
  check_provider(provider);
  check_file_id(file_id);
  DriveSession s(env, provider);
  return modified_in(s, file_id);
}

ipc::Json to_json(const CloudFileEntry& entry) {
  ipc::Json out = ipc::Json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["provider"] = entry.provider;
  out["modified"] = entry.modified;
  out["size_bytes"] = entry.size_bytes;
  return out;
}

ipc::Json to_json(const std::vector<CloudFileEntry>& entries) {
  // Starting from an array makes an empty listing [] rather than null.
  ipc::Json out = ipc::Json::array();
  for (const auto& entry : entries) out.push_back(to_json(entry));
  return out;
}

ipc::Json to_json(const CloudDownloadResult& result) {
  ipc::Json out = ipc::Json::object();
  out["path"] = result.path;
  out["provider"] = result.provider;
  out["file_id"] = result.file_id;
  out["file_name"] = result.file_name;
  out["remote_modified"] = result.remote_modified;
  // The key is there in both cases, with null when no local edits were moved aside.
  out["kept_local_copy"] = result.kept_local_copy ? ipc::Json(*result.kept_local_copy) : ipc::Json();
  return out;
}

ipc::Json to_json(const CloudUploadResult& result) {
  ipc::Json out = ipc::Json::object();
  out["provider"] = result.provider;
  out["file_id"] = result.file_id;
  out["file_name"] = result.file_name;
  out["remote_modified"] = result.remote_modified;
  out["message"] = result.message;
  return out;
}

ipc::Json to_json(const CloudSource& source) {
  ipc::Json out = ipc::Json::object();
  out["provider"] = source.provider;
  out["file_id"] = source.file_id;
  out["file_name"] = source.file_name;
  out["remote_modified"] = source.remote_modified;
  return out;
}

}  // namespace quira::app::cloud_drive

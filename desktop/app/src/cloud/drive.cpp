#include "cloud/drive.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/drive_requests.h"
#include "cloud/file_cache.h"

namespace quira::app::cloud_drive {

namespace fs = std::filesystem;
using detail::DriveSession;

namespace {

bool is_google(std::string_view provider) { return provider == "google"; }

void check_provider(std::string_view provider) {
  if (provider != "google" && provider != "onedrive")
    throw std::runtime_error(fmt::format("Unknown cloud provider: {}", provider));
}

std::string display_name(const std::string& file_name, std::string_view file_id) {
  return file_name.empty() ? std::string(file_id) : file_name;
}

std::string hex(const unsigned char* bytes, unsigned length) {
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

// The body of a download, written to "{copy}.part" as it arrives and hashed
// on the way; the file goes when the object does unless it was kept.
class PartFile {
 public:
  PartFile(fs::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {
    out_.open(path_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error(fmt::format("Cannot write {}", path_.string()));
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ignored);
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is not available");
  }
  ~PartFile() {
    if (!kept_) {
      out_.close();
      std::error_code ignored;
      fs::remove(path_, ignored);
    }
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  void write(std::string_view chunk) {
    if (chunk.size() > kMaxCloudFileBytes - bytes_) throw std::runtime_error(fmt::format("{} is larger than 2 GiB", name_));
    bytes_ += chunk.size();
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) throw std::runtime_error(fmt::format("Cannot write {}", path_.string()));
    EVP_DigestUpdate(ctx_.get(), chunk.data(), chunk.size());
  }
  std::uint64_t bytes() const { return bytes_; }
  // Flushes and closes; the digest of what was written.
  std::string finish() {
    out_.close();
    if (!out_) throw std::runtime_error(fmt::format("Cannot write {}", path_.string()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    return hex(digest, length);
  }
  // Renamed over the copy: nothing is left to remove.
  void rename_to(const fs::path& target) {
    fs::rename(path_, target);
    kept_ = true;
  }

 private:
  fs::path path_;
  std::string name_;
  std::ofstream out_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  std::uint64_t bytes_ = 0;
  bool kept_ = false;
};

std::int64_t modified_in(DriveSession& s, const std::string& file_id) {
  return is_google(s.provider()) ? detail::google::modified(s, file_id) : detail::graph::modified(s, file_id);
}

// A copy whose bytes differ from those last synced holds the user's saved
// edits: it moves aside, under a name of its own, before being replaced.
std::optional<std::string> keep_unsynced_copy(const fs::path& copy, std::int64_t now) {
  std::error_code error;
  if (!fs::exists(copy, error)) return std::nullopt;
  const auto meta = read_cache_meta(copy);
  if (!meta || !meta->sha256 || file_sha256(copy) == meta->sha256) return std::nullopt;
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
  std::int64_t remote = 0;
  try {
    remote = modified_in(s, file_id);
  } catch (const std::exception&) {
    remote = 0;
  }
  if (part.bytes() == 0) throw std::runtime_error("Downloaded file is empty.");
  CloudDownloadResult result{copy.string(), s.provider(), file_id, file_name, remote, std::nullopt};
  result.kept_local_copy = keep_unsynced_copy(copy, s.env().now());
  try {
    part.rename_to(copy);
  } catch (const fs::filesystem_error& e) {
    throw std::runtime_error(e.code().message());
  }
  write_cache_meta(copy, CacheMeta{file_id, file_name, remote, sha256});
  return result;
}

std::uint64_t upload_size(const std::string& local_path, const std::string& name) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(local_path, error);
  if (error) throw std::runtime_error(fmt::format("Cannot read {}: {}", local_path, error.message()));
  if (size == 0) throw std::runtime_error("Cannot upload an empty PDF.");
  if (size > kMaxCloudFileBytes) throw std::runtime_error(fmt::format("{} is larger than 2 GiB", name));
  return size;
}

void check_unchanged(DriveSession& s, const CloudSource& origin, const std::string& local_path) {
  const std::int64_t remote = modified_in(s, origin.file_id);
  if (origin.remote_modified != 0 && remote == origin.remote_modified) return;
  throw UploadConflict(fmt::format("{} changed since it was opened. Your changes are saved at {}; nothing was uploaded.",
                                   cloud_label(origin), local_path),
                       remote);
}

// The copy and its record follow the upload: its bytes are now in sync.
void refresh_cache(const cloud_oauth::CloudEnv& env, const CloudSource& origin, const std::string& local_path,
                   const std::string& sha256, std::int64_t remote) {
  const fs::path copy = cache_file_path(env.data_dir, origin.provider, origin.file_id, sanitize_filename(origin.file_name));
  std::error_code error;
  if (!fs::equivalent(copy, local_path, error)) {
    error.clear();
    fs::copy_file(local_path, copy, fs::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error(error.message());
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  }
  write_cache_meta(copy, CacheMeta{origin.file_id, origin.file_name, remote, sha256});
}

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
  if (!force && fs::file_size(copy, error) > 0 && !error) {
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
  const auto sha256 = file_sha256(local_path);
  if (!sha256) throw std::runtime_error(fmt::format("Cannot read {}: cannot open the file", local_path));
  DriveSession s(env, origin.provider);
  if (!overwrite) check_unchanged(s, origin, local_path);
  std::int64_t remote = is_google(origin.provider) ? detail::google::upload(s, origin, local_path, size)
                                                   : detail::graph::upload(s, origin, local_path, size);
  if (remote == 0) remote = modified_in(s, origin.file_id);
  refresh_cache(env, origin, local_path, *sha256, remote);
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

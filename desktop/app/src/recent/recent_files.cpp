/*
 * Keeps the recent files in a local JSON manifest and, when a sync folder is set, in a second
 * manifest there. Each operation reads the manifests afresh, changes the lists in memory and
 * writes back what changed, with merge_manifests settling paths found in both. An unreadable
 * manifest counts as an empty list, while a failed write is reported through fail, except when
 * pruning.
 */
#include "recent/recent_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "pdf/object.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "settings/settings.h"

namespace quira::app::recent {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// A manifest larger than this is not a recent-files list; it reads as empty.
constexpr std::uintmax_t kMaxManifestBytes = 16u << 20;

std::optional<std::string> read_text(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxManifestBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has failbit set without eofbit and ends here.
  if (!in.good() && !in.eof()) return std::nullopt;
  return text;
}

std::optional<RecentEntry> entry_of(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto path = item.find("path"), name = item.find("name"), time = item.find("timestamp"),
             device = item.find("device_id");
  if (path == item.end() || name == item.end() || time == item.end() || device == item.end())
    return std::nullopt;
  if (!path->is_string() || !name->is_string() || !time->is_number_integer() || !device->is_string())
    return std::nullopt;
  return RecentEntry{path->get<std::string>(), name->get<std::string>(), time->get<std::int64_t>(),
                     device->get<std::string>()};
}

// symlink_status looks at the link and not its target, so a dangling link still counts as
// existing.
bool exists_here(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

void write_or_fail(const fs::path& path, const Entries& entries) {
  if (auto error = write_manifest(path, entries)) fail(*error);
}

void drop_path(Entries& entries, const std::string& path) {
  std::erase_if(entries, [&](const RecentEntry& e) { return e.path == path; });
}

bool folder_file_exists(const RecentPlaces& places) {
  std::error_code error;
  return places.folder_file && fs::exists(*places.folder_file, error);
}

}  // namespace

Entries read_manifest(const fs::path& path) {
  const auto text = read_text(path);
  if (!text) return {};
  // With exceptions turned off, broken JSON comes back as a discarded value.
  const auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  const auto list = parsed.find("entries");
  if (list == parsed.end() || !list->is_array()) return {};
  Entries entries;
  for (const auto& item : *list) {
    auto entry = entry_of(item);
    if (!entry) return {};  // one bad entry makes the whole file unreadable
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// Returns the error text instead of failing, so write_or_fail can raise it and prune_missing can
// ignore it.
std::optional<std::string> write_manifest(const fs::path& path, const Entries& entries) {
  Json list = Json::array();
  for (const RecentEntry& e : entries) {
    list.push_back(
        {{"path", e.path}, {"name", e.name}, {"timestamp", e.timestamp}, {"device_id", e.device_id}});
  }
  // A path may hold bytes that are not UTF-8; the replace handler substitutes them, where the
  // default one would throw.
  const std::string text =
      Json{{"entries", std::move(list)}}.dump(2, ' ', false, Json::error_handler_t::replace);
  try {
    write_file_replacing(path.string(), as_bytes(text));
  } catch (const FileWriteError& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

// Only entries of this device are tested, since a path from another machine says nothing about
// files here. A failed write is ignored: the caller still has the pruned list, and a later read
// can prune again.
void prune_missing(Entries& entries, const fs::path& path, const std::string& device_id) {
  const std::size_t before = entries.size();
  std::erase_if(entries,
                [&](const RecentEntry& e) { return e.device_id == device_id && !exists_here(e.path); });
  if (entries.size() != before) (void)write_manifest(path, entries);
}

// Keeps the newest entry for each path: with A at 10 in first and at 12 in second, the second
// takes over A's slot. On equal timestamps the entry from first stays. The cut to kMaxEntries
// follows the sort, so the oldest entries fall off.
Entries merge_manifests(const Entries& first, const Entries& second) {
  Entries merged;
  std::unordered_map<std::string, std::size_t> at;
  for (const Entries* list : {&first, &second}) {
    for (const RecentEntry& e : *list) {
      // The map holds positions in merged, not pointers, because push_back may move the elements.
      const auto [slot, fresh] = at.try_emplace(e.path, merged.size());
      if (fresh)
        merged.push_back(e);
      else if (e.timestamp > merged[slot->second].timestamp)
        merged[slot->second] = e;
    }
  }
  std::stable_sort(merged.begin(), merged.end(),
                   [](const RecentEntry& a, const RecentEntry& b) { return a.timestamp > b.timestamp; });
  if (merged.size() > kMaxEntries) merged.resize(kMaxEntries);
  return merged;
}

std::optional<fs::path> cloud_manifest_path(bool sync_enabled, const std::string& sync_folder) {
  const auto folder = settings::sync_app_folder(sync_enabled, sync_folder);
  if (!folder) return std::nullopt;
  return *folder / "recent.json";
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Entries add_recent_file(const RecentPlaces& places, const std::string& path, const std::string& name,
                        std::int64_t now) {
  Entries local = read_manifest(places.local_file);
  // Dropping the old entry first keeps the path from appearing twice.
  drop_path(local, path);
  local.insert(local.begin(), RecentEntry{path, name, now, places.device_id});
  if (local.size() > kMaxEntries) local.resize(kMaxEntries);
  if (places.folder_file) {
    Entries merged = merge_manifests(local, read_manifest(*places.folder_file));
    // Written before the local file, so a failure here leaves the local manifest as it was.
    write_or_fail(*places.folder_file, merged);
    local = std::move(merged);
  }
  write_or_fail(places.local_file, local);
  return local;
}

Entries get_recent_files(const RecentPlaces& places) {
  Entries local = read_manifest(places.local_file);
  prune_missing(local, places.local_file, places.device_id);
  if (!folder_file_exists(places)) return local;
  Entries merged = merge_manifests(local, read_manifest(*places.folder_file));
  // The folder's manifest can bring back a missing path already pruned from the local list, so the
  // merged list is pruned too. If that drops anything, the whole merged list goes to the folder
  // file.
  prune_missing(merged, *places.folder_file, places.device_id);
  return merged;
}

Entries remove_recent_file(const RecentPlaces& places, const std::string& path) {
  Entries local = read_manifest(places.local_file);
  drop_path(local, path);
  write_or_fail(places.local_file, local);
  if (!folder_file_exists(places)) return local;
  Entries folder = read_manifest(*places.folder_file);
  // The path has to leave both manifests, or the next merge would bring it back.
  drop_path(folder, path);
  write_or_fail(*places.folder_file, folder);
  return merge_manifests(local, folder);
}

// Writes empty lists instead of deleting the files; the folder's manifest is written even if it
// did not exist.
void clear_recent_files(const RecentPlaces& places) {
  write_or_fail(places.local_file, {});
  if (places.folder_file) write_or_fail(*places.folder_file, {});
}

// Leaves both manifests with the same merged list; a missing folder file simply adds no entries.
Entries sync_recent_now(const RecentPlaces& places) {
  if (!places.folder_file) fail("Cloud sync is disabled or no sync folder is configured.");
  Entries merged = merge_manifests(read_manifest(places.local_file), read_manifest(*places.folder_file));
  write_or_fail(places.local_file, merged);
  write_or_fail(*places.folder_file, merged);
  return merged;
}

}  // namespace quira::app::recent

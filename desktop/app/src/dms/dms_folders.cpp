/*
 * Collects PDF files from a list of folders, newest first, and turns the list into JSON.
 * list_pdfs_in starts a fresh Walk for each folder, but the result list and the count of entries
 * read are shared by them all, so the limits bound the whole call. A walk that hits a limit
 * returns false through every level of recursion and ends the loop over folders too; what was
 * found by then is still sorted, cut and returned.
 */
#include "dms/dms_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "pdf/text_string.h"
#include "settings/settings.h"

namespace quira::app::dms {

namespace {

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// "x.pdf" in any case; ".pdf" alone is a name without an extension.
bool pdf_name(const char* name) {
  const std::string_view n(name);
  if (n.size() < 5) return false;
  const std::string_view tail = n.substr(n.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'p' && lower(tail[2]) == 'd' && lower(tail[3]) == 'f';
}

// The lossy conversion leaves valid text unchanged, so any difference means bad bytes.
bool valid_utf8(std::string_view text) { return quira::utf8_lossy(text) == text; }

struct DirClose {
  void operator()(DIR* dir) const { closedir(dir); }
};

// One configured folder's walk: the folders entered (device, inode), so a
// link cycle or a linked folder seen twice is walked once.
class Walk {
 public:
  // The arguments are kept as references, so they must outlive the walk. A folder reached from two
  // configured folders is listed under both, since each walk has its own set of entered folders.
  Walk(const std::string& configured, std::vector<DmsFileEntry>& out, std::size_t& entries, const ScanLimits& limits)
      : configured_(configured), out_(out), entries_(entries), limits_(limits) {}

  // False once a bound is reached.
  bool scan(const std::string& folder, unsigned depth) {
    // With a start depth of 3, "root/a/b/x.pdf" is found, but the contents of "root/a/b/c" are not
    // read.
    if (depth == 0) return true;
    std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
    // A folder that cannot be opened is skipped and does not stop the walk.
    if (!dir) return true;
    struct stat self{};
    // Identity is taken from the open handle, so it belongs to the very directory being read.
    if (fstat(dirfd(dir.get()), &self) != 0 || !entered_.insert({self.st_dev, self.st_ino}).second) return true;
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // Counts entries of every kind except "." and "..". With a bound of 100, the 101st entry
      // stops the walk.
      if (++entries_ > limits_.max_entries) return stop("directory entries", limits_.max_entries);
      const std::string path = folder.empty() || folder.back() == '/' ? folder + entry->d_name : folder + "/" + entry->d_name;
      struct stat info{};
      // Flag 0 follows links, so a linked folder is entered and a linked PDF reports its target's
      // time and size. If this fails, as for a dangling link, a PDF name is still listed, with
      // zeros for both.
      const bool known = fstatat(dirfd(dir.get()), entry->d_name, &info, 0) == 0;
      if (known && S_ISDIR(info.st_mode)) {
        if (!scan(path, depth - 1)) return false;
      } else if (pdf_name(entry->d_name)) {
        if (out_.size() >= limits_.max_pdfs) return stop("PDFs", limits_.max_pdfs);
        append(path, entry->d_name, known ? &info : nullptr);
      }
    }
    return true;
  }

 private:
  void append(const std::string& path, const char* name, const struct stat* info) {
    DmsFileEntry e;
    e.path = quira::utf8_lossy(path);
    e.name = valid_utf8(name) ? std::string(name) : "document.pdf";
    e.folder = configured_;
    // Seconds since the epoch; unknown or negative times become 0 and so sort last.
    e.modified = info && info->st_mtime > 0 ? static_cast<std::int64_t>(info->st_mtime) : 0;
    e.size_bytes = info ? static_cast<std::uint64_t>(info->st_size) : 0;
    out_.push_back(std::move(e));
  }

  bool stop(const char* what, std::size_t bound) const {
    spdlog::warn("document folders: stopped in {} after {} {}", quira::utf8_lossy(configured_), bound, what);
    return false;
  }

  const std::string& configured_;
  std::vector<DmsFileEntry>& out_;
  std::size_t& entries_;
  const ScanLimits& limits_;
  std::set<std::pair<dev_t, ino_t>> entered_;
};

}  // namespace

std::vector<DmsFileEntry> list_pdfs_in(const std::vector<std::string>& folders, std::uint64_t limit,
                                       ScanLimits limits) {
  std::vector<DmsFileEntry> found;
  std::size_t entries = 0;
  for (const std::string& folder : folders) {
    if (blank(folder)) continue;
    if (!Walk(folder, found, entries, limits).scan(folder, kScanDepth)) break;
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const DmsFileEntry& a, const DmsFileEntry& b) { return a.modified > b.modified; });
  // The cut follows the sort, so the newest files survive; a limit of 0 gives an empty list.
  if (found.size() > limit) found.resize(static_cast<std::size_t>(limit));
  return found;
}

std::vector<DmsFileEntry> list_dms_pdfs(std::uint64_t limit) {
  return list_pdfs_in(settings::load_plain_settings().dms_folders, limit);
}

ipc::Json to_json(const std::vector<DmsFileEntry>& entries) {
  // Starting from an array makes an empty list come out as [] rather than null.
  ipc::Json out = ipc::Json::array();
  for (const DmsFileEntry& e : entries) {
    ipc::Json entry = ipc::Json::object();
    entry["path"] = e.path;
    entry["name"] = e.name;
    entry["folder"] = e.folder;
    entry["modified"] = e.modified;
    entry["size_bytes"] = e.size_bytes;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace quira::app::dms

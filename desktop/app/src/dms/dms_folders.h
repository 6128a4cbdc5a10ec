// The PDFs of the user's document-management folders (the `dms_folders`
// setting): each folder walked afresh to depth 3, symbolic links to
// folders followed but every folder entered once per configured folder,
// newest first. The walk is bounded; past a bound it answers what it found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/json_fwd.h"

namespace quira::app::dms {

inline constexpr unsigned kScanDepth = 3;
// Per call: directory entries read, and PDFs collected.
inline constexpr std::size_t kMaxEntriesRead = 100'000;
inline constexpr std::size_t kMaxPdfsCollected = 10'000;

struct DmsFileEntry {
  std::string path;
  std::string name;
  std::string folder;
  std::int64_t modified = 0;
  std::uint64_t size_bytes = 0;
  friend bool operator==(const DmsFileEntry&, const DmsFileEntry&) = default;
};

struct ScanLimits {
  std::size_t max_entries = kMaxEntriesRead;
  std::size_t max_pdfs = kMaxPdfsCollected;
};

// The folders in order, blank entries skipped, each as given; sorted
// stably by time, newest first, cut to `limit`. Never fails.
std::vector<DmsFileEntry> list_pdfs_in(const std::vector<std::string>& folders, std::uint64_t limit,
                                       ScanLimits limits = {});
// The same over the settings' folders.
std::vector<DmsFileEntry> list_dms_pdfs(std::uint64_t limit);

ipc::Json to_json(const std::vector<DmsFileEntry>& entries);

}  // namespace quira::app::dms

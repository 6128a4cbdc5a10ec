/*
 * Resolves each pick before storing it and resolves each path asked about in the same way, so that
 * plain string comparison is enough. Resolving happens before the mutex is taken, which keeps
 * file-system access out of the lock.
 */
#include "shell/picked_paths.h"

#include <algorithm>
#include <filesystem>

namespace quira::app::shell {

namespace {

// A save dialog's path need not exist yet: its existing part is resolved.
std::string canonical(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  return ec ? std::string() : resolved.string();
}

}  // namespace

void PickedPaths::add_file(const std::string& path) {
  if (auto c = canonical(path); !c.empty()) {
    std::lock_guard lock(mutex_);
    files_.push_back(std::move(c));
  }
}

void PickedPaths::add_folder(const std::string& path) {
  if (auto c = canonical(path); !c.empty()) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(c));
  }
}

bool PickedPaths::may_read(const std::string& path) const {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  // A path that does not exist cannot be resolved and is refused, even if it was picked.
  if (ec) return false;
  const std::string c = resolved.string();
  std::lock_guard lock(mutex_);
  if (std::find(files_.begin(), files_.end(), c) != files_.end()) return true;
  return std::any_of(folders_.begin(), folders_.end(), [&](const std::string& folder) {
    // With "/a/docs" picked, "/a/docs/x" passes but "/a/docs2/x" does not.
    return c.size() > folder.size() && c.starts_with(folder) && (folder.ends_with('/') || c[folder.size()] == '/');
  });
}

}  // namespace quira::app::shell

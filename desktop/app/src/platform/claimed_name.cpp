/*
 * Reserves an output name by creating an empty file under it: the constructor runs claim() on the
 * preferred path and then on numbered siblings, and the destructor unlinks the file unless keep()
 * was called.
 */
#include "platform/claimed_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/file_write.h"

namespace quira::app {

ClaimedName::ClaimedName(const std::filesystem::path& preferred, const std::string& stem,
                         const std::string& extension) {
  if (claim(preferred, stem)) return;
  for (int n = 1; n <= kMaxOutputNameTries; ++n) {
    const std::string base = fmt::format("{} ({})", stem, n);
    if (claim(preferred.parent_path() / (base + "." + extension), base)) return;
  }
}

ClaimedName::~ClaimedName() {
  if (claimed() && !kept_) ::unlink(path_.c_str());
}

bool ClaimedName::claim(const std::filesystem::path& candidate, const std::string& base) {
  struct stat info {};
  // lstat does not follow links, so a dangling symlink counts as taken too.
  if (::lstat(candidate.c_str(), &info) == 0) return false;
  const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // The name was taken after the lstat; the constructor goes on to the next number.
    if (errno == EEXIST) return false;
    throw FileWriteError(std::strerror(errno));
  }
  ::close(fd);
  path_ = candidate.string();
  base_ = base;
  return true;
}

}  // namespace quira::app

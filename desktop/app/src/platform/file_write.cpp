#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace quira::app {
namespace {

[[noreturn]] void fail_with_errno(int error) { throw FileWriteError(std::strerror(error)); }

void write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_with_errno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

mode_t mode_for(const std::string& path, FileAccess access) {
  if (access == FileAccess::Private) return 0600;
  struct stat existing {};
  return ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
}

}  // namespace

void write_file_replacing(const std::string& path, ByteView bytes, FileAccess access) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail_with_errno(errno);
  try {
    // mkstemp makes the file private; the rights are set before any byte.
    if (::fchmod(fd, mode_for(path, access)) != 0) fail_with_errno(errno);
    write_all(fd, bytes);
    if (::fsync(fd) != 0) fail_with_errno(errno);
    if (::close(fd) != 0) {
      const int error = errno;
      ::unlink(temp.c_str());
      fail_with_errno(error);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail_with_errno(error);
  }
  // The rename itself lasts only once the folder is flushed; a folder that
  // cannot be opened for that leaves the file written all the same.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace quira::app

#include "session/file_write.h"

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

}  // namespace

void write_file_replacing(const std::string& path, ByteView bytes) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail_with_errno(errno);
  try {
    // mkstemp makes the file private; a replaced file keeps its own rights.
    struct stat existing {};
    if (::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644) != 0) {
      fail_with_errno(errno);
    }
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

/*
 * Opens, checks and reads files in two steps: open_document_file refuses what must not be read and
 * reports the size, and read_up_to then takes at most that many bytes from the same descriptor.
 * The checks use fstat on the open descriptor, so they apply to the very file that is read.
 * FileDescriptor closes it on return and on a throw alike.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quira::app {

namespace {

[[noreturn]] void fail_read_with_errno() {
  // Saved first, since the calls that build the message may change errno.
  const int code = errno;
  throw FileReadError(fmt::format("{} (os error {})", std::strerror(code), code));
}

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    // The swap leaves the old descriptor in the temporary assigned from, whose destructor closes
    // it.
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// The file opened for reading and its size; a folder, or a file past the
// limit, is refused.
std::uint64_t open_document_file(const std::string& path, FileDescriptor& file) {
  file = FileDescriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) fail_read_with_errno();
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail_read_with_errno();
  if (S_ISDIR(info.st_mode)) {
    // Opening a folder with O_RDONLY succeeds, so the error is set by hand to report it with the
    // system's text.
    errno = EISDIR;
    fail_read_with_errno();
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxDocumentFileBytes)
    throw FileReadError(fmt::format("the file is larger than the {} byte limit", kMaxDocumentFileBytes));
  return size;
}

// Up to `size` bytes from the start; a file that grows while it is read is
// taken as far as its size said.
Bytes read_up_to(const FileDescriptor& file, std::uint64_t size) {
  Bytes bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_read_with_errno();
    }
    // The file ended before its reported size, as when it shrank after fstat; the resize below
    // drops the unfilled tail.
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Bytes read_document_file(const std::string& path) {
  FileDescriptor file;
  const std::uint64_t size = open_document_file(path, file);
  return read_up_to(file, size);
}

Bytes read_document_head(const std::string& path, std::uint64_t limit) {
  FileDescriptor file;
  const std::uint64_t size = open_document_file(path, file);
  return read_up_to(file, std::min(size, limit));
}

void check_document_file(const std::string& path) {
  FileDescriptor file;
  open_document_file(path, file);
}

}  // namespace quira::app

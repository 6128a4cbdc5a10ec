#include "platform/streamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/file_write.h"

namespace quira::app {
namespace {

// Bytes written before the disk is asked to take them: large enough that
// the requests cost nothing, small enough that little is left at the rename.
constexpr std::uint64_t kHandToDiskBytes = 8u << 20;

// Starts writing the range back without waiting for it.
void start_write_back(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef __linux__
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)offset, (void)length;
#endif
}

}  // namespace

ReplacedFile::~ReplacedFile() {
  if (fd_ < 0) return;
  const int fd = fd_;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
  }
}

StreamedFile::StreamedFile(std::string path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) fail_write_with_errno(errno);
  // An earlier file of that name keeps its rights through O_TRUNC.
  if (::fchmod(fd_, 0600) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    fail_write_with_errno(error);
  }
}

StreamedFile::~StreamedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlink(path_.c_str());
}

void StreamedFile::write(std::string_view bytes) {
  write_all(fd_, ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  written_ += bytes.size();
  if (written_ - handed_to_disk_ >= kHandToDiskBytes) {
    start_write_back(fd_, handed_to_disk_, written_ - handed_to_disk_);
    handed_to_disk_ = written_;
  }
}

void StreamedFile::close() {
  if (fd_ < 0) return;
  const int result = ::close(fd_);
  fd_ = -1;
  if (result != 0) fail_write_with_errno(errno);
}

ReplacedFile StreamedFile::rename_over(const std::string& target) {
  close();
  ReplacedFile replaced(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (::rename(path_.c_str(), target.c_str()) != 0) fail_write_with_errno(errno);
  renamed_ = true;
  return replaced;
}

}  // namespace quira::app

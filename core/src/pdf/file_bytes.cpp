/*
 * Serves document bytes through one shared object, backed either by memory_ or by the descriptor
 * fd_. open() records the size and modification time, and append() compares them with the file
 * before and after a read, so a change it detects becomes an Io error. A scratch file has no such
 * record: keep() writes at its end and returns StreamData that refers to the written span.
 * view_for_use() and Mapping give callers a plain view whichever backing is behind it.
 */
#include "pdf/file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pdf/error.h"

namespace quira {

namespace {

// Writing a file moves its modification time on, in nanoseconds where the
// file system keeps them.
std::int64_t last_change_ns(const struct stat& info) {
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

std::shared_ptr<const FileBytes> FileBytes::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PdfError::io_errno(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno ? errno : EINVAL;
    ::close(fd);
    throw PdfError::io_errno(error);
  }
  std::shared_ptr<FileBytes> file(new FileBytes());
  file->fd_ = fd;
  file->size_ = static_cast<std::uint64_t>(info.st_size);
  // Having a value here is what makes check_unchanged() compare at all; scratch and in-memory
  // files leave it empty.
  file->opened_size_ = file->size_;
  file->opened_change_ns_ = last_change_ns(info);
  return file;
}

std::shared_ptr<FileBytes> FileBytes::scratch() {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return nullptr;
  int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Folders whose file system has no nameless files: a named one, gone
    // from the folder at once.
    std::string name = (folder / "scratch-XXXXXX").string();
    // mkostemp() replaces the X's inside name, so the unlink below removes the file really
    // created.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(name.c_str());
  }
  std::shared_ptr<FileBytes> file(new FileBytes());
  file->fd_ = fd;
  return file;
}

StreamData FileBytes::keep(ByteView bytes) {
  // New bytes start at the old size: with 100 bytes held, keeping 40 returns the span at 100 and
  // makes the size 140.
  const std::uint64_t offset = size();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PdfError::io_errno(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  // The size moves only after the last byte is written. A failed write leaves it as it was, and
  // the next keep() overwrites the partial bytes.
  size_.store(offset + bytes.size(), std::memory_order_release);
  return StreamData::in_file(shared_from_this(), offset, bytes.size());
}

std::shared_ptr<const FileBytes> FileBytes::in_memory(std::shared_ptr<const Bytes> bytes) {
  std::shared_ptr<FileBytes> file(new FileBytes());
  // The size must be read before the pointer is moved away; bytes must not be null.
  file->size_.store(bytes->size());
  file->memory_ = std::move(bytes);
  return file;
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) ::close(fd_);
}

void FileBytes::append(std::uint64_t offset, std::uint64_t length, Bytes& out) const {
  const std::uint64_t size = this->size();
  // Subtracting avoids overflow in offset + length: with size 100 and offset 90, a length of 20
  // exceeds the 10 left and is refused.
  if (offset > size || length > size - offset) throw PdfError::io("the opened file holds fewer bytes than it did");
  if (memory_) {
    out.insert(out.end(), memory_->begin() + static_cast<std::ptrdiff_t>(offset),
               memory_->begin() + static_cast<std::ptrdiff_t>(offset + length));
    return;
  }
  check_unchanged();
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < length) {
    // pread() may return less than asked, hence the loop, and it leaves the shared file position
    // alone.
    const ssize_t n = ::pread(fd_, out.data() + start + done, static_cast<std::size_t>(length) - done,
                              static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(start);
      if (n < 0) throw PdfError::io_errno(errno);
      throw PdfError::io("the opened file holds fewer bytes than it did");
    }
    done += static_cast<std::size_t>(n);
  }
  // A write while the bytes were read may have mixed old and new ones.
  try {
    check_unchanged();
  } catch (const PdfError&) {
    out.resize(start);
    throw;
  }
}

void FileBytes::check_unchanged() const {
  if (!opened_size_) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw PdfError::io_errno(errno);
  if (static_cast<std::uint64_t>(info.st_size) < *opened_size_)
    throw PdfError::io("the opened file holds fewer bytes than it did");
  // A rewrite that keeps the length is caught by its modification time.
  if (static_cast<std::uint64_t>(info.st_size) != *opened_size_ || last_change_ns(info) != opened_change_ns_)
    throw PdfError::io("the opened file was changed by another program");
}

ByteView view_for_use(const StreamData& data, Bytes& scratch) {
  // The view may point into scratch, so it lasts only until scratch is next changed.
  if (data.bytes_in_memory() == data.size()) return data.view();
  scratch.clear();
  data.append_to(scratch);
  return scratch;
}

FileBytes::Mapping::Mapping(const FileBytes& file) {
  if (file.memory_) {
    // This view borrows the file's bytes, so the file must outlive the mapping.
    view_ = *file.memory_;
    return;
  }
  const std::uint64_t size = file.size();
  // mmap() refuses a zero length; an empty file keeps an empty view and a null base_, which the
  // destructor skips.
  if (size == 0) return;
  void* base = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, file.fd_, 0);
  if (base == MAP_FAILED) throw PdfError::io_errno(errno);
  base_ = base;
  view_ = ByteView(static_cast<const std::uint8_t*>(base), static_cast<std::size_t>(size));
}

FileBytes::Mapping::~Mapping() {
  if (base_) ::munmap(base_, view_.size());
}

}  // namespace quira

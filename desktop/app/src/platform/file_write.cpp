/*
 * Replaces files by way of a temporary one: write_temporary fills a sibling of the target,
 * rename_over moves it into place and flush_folder makes the rename last. The bytes are flushed
 * before the rename, by fsync for a single file and by syncfs for a FileBatch, while background
 * timing renames first and flushes afterwards. A failed write or rename unlinks the temporary file
 * and throws.
 */
#include "platform/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace quira::app {
namespace {

mode_t mode_for(const std::string& path, FileAccess access) {
  if (access == FileAccess::Private) return 0600;
  struct stat existing {};
  // stat follows links, so a linked target gives the rights of the file it points to. The mask
  // drops the file type bits, which fchmod does not take.
  return ::stat(path.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644;
}

std::string folder_of(const std::string& path) {
  const std::filesystem::path target(path);
  // A bare name such as "a.pdf" has no parent path and belongs to the working folder.
  return target.has_parent_path() ? target.parent_path().string() : ".";
}

enum class Flush { Now, Later };

// The bytes in a new temporary file beside the target, closed; its path.
std::string write_temporary(const std::string& path, std::initializer_list<ByteView> pieces,
                            FileAccess access, Flush flush) {
  // For "/d/a.pdf" the template is "/d/.a.pdf.XXXXXX", and mkstemp writes the final name into the
  // string. Sharing the target's folder keeps both on one file system, which rename needs.
  std::string temp =
      (std::filesystem::path(folder_of(path)) / ("." + std::filesystem::path(path).filename().string() + ".XXXXXX"))
          .string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) fail_write_with_errno(errno);
  try {
    // mkstemp makes the file private; the rights are set before any byte.
    if (::fchmod(fd, mode_for(path, access)) != 0) fail_write_with_errno(errno);
    for (ByteView piece : pieces) write_all(fd, piece);
    if (flush == Flush::Now && ::fsync(fd) != 0) fail_write_with_errno(errno);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // close can report a late write error, so its result counts. errno is saved because unlink may
  // change it.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail_write_with_errno(error);
  }
  return temp;
}

void rename_over(const std::string& temp, const std::string& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    fail_write_with_errno(error);
  }
}

// A rename lasts only once its folder is flushed; a folder that cannot be
// opened for that leaves the file written all the same.
void flush_folder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void sync_file_system_of(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // Thrown, unlike in flush_folder: commit must not rename files whose bytes were not synced.
  if (dir < 0) fail_write_with_errno(errno);
  const int result = ::syncfs(dir);
  const int error = errno;
  ::close(dir);
  if (result != 0) fail_write_with_errno(error);
}

void flush_in_place(const std::string& path) {
  // fsync works on the file, not on the descriptor that wrote it, so a read-only one will do.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
  flush_folder(folder_of(path));
}

}  // namespace

void fail_write_with_errno(int error) { throw FileWriteError(std::strerror(error)); }

void write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_write_with_errno(errno);
    }
    // A write may take fewer bytes than asked; the loop goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
}

void write_file_replacing(const std::string& path, ByteView bytes, FileAccess access, FlushTiming timing) {
  if (timing == FlushTiming::BeforeReturn) {
    // The braces select the overload for pieces, which flushes before the rename.
    write_file_replacing(path, {bytes}, access);
    return;
  }
  rename_over(write_temporary(path, {bytes}, access, Flush::Later), path);
  try {
    // The path is captured by copy because the detached thread can outlive the caller's string.
    std::thread([path] { flush_in_place(path); }).detach();
  } catch (const std::system_error&) {
    // No thread could be started, so the caller waits for the flush.
    flush_in_place(path);
  }
}

void write_file_replacing(const std::string& path, std::initializer_list<ByteView> pieces,
                          FileAccess access) {
  rename_over(write_temporary(path, pieces, access, Flush::Now), path);
  flush_folder(folder_of(path));
}

FileBatch::~FileBatch() { discard(); }

void FileBatch::add(const std::string& path, ByteView bytes, FileAccess access) {
  try {
    pending_.push_back({write_temporary(path, {bytes}, access, Flush::Later), path, folder_of(path)});
  } catch (...) {
    // One failed file drops the whole batch, including the temporary files of earlier calls.
    discard();
    throw;
  }
}

void FileBatch::commit() {
  std::vector<std::string> folders;
  // Each folder is listed once, so a hundred files in one folder cost one sync.
  for (const Pending& file : pending_)
    if (std::find(folders.begin(), folders.end(), file.folder) == folders.end()) folders.push_back(file.folder);
  std::size_t renamed = 0;
  try {
    for (const std::string& folder : folders) sync_file_system_of(folder);
    // The counter outlives the loop for the handler: if the third of five renames fails it is 2,
    // so two entries are erased and the other three discarded.
    for (; renamed < pending_.size(); ++renamed) rename_over(pending_[renamed].temp, pending_[renamed].target);
  } catch (...) {
    // Those renamed are in place; the rest are removed.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(renamed));
    discard();
    throw;
  }
  // The temporary names are gone; clearing keeps the destructor from unlinking them.
  pending_.clear();
  for (const std::string& folder : folders) flush_folder(folder);
}

void FileBatch::discard() {
  for (const Pending& file : pending_) ::unlink(file.temp.c_str());
  pending_.clear();
}

}  // namespace quira::app

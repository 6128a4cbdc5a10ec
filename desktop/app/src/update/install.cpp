/*
 * Replaces the program on disk by writing the package to a temporary file in the same folder and
 * renaming that over the target. TempFile owns the descriptor and the name until the rename, so an
 * exception on the way closes and deletes the file. Its calls must run in order: write_all, which
 * also closes the file, then rename_over.
 */
#include "update/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "update/minisign.h"

namespace quira::app::update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void install_failed(const std::string& what) {
  throw UpdateError(fmt::format("Could not install the update: {}", what));
}

// Removes the temporary file unless it was renamed into place.
class TempFile {
 public:
  // The file sits in the target's folder because rename works only within one file system. mkstemp
  // writes the chosen name into path_, which the later calls use.
  explicit TempFile(const fs::path& folder) : path_((folder / ".velora-update.XXXXXX").string()) {
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) install_failed(std::strerror(errno));
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write_all(ByteView bytes) {
    // write may take fewer bytes than asked: of 10 bytes it may accept 4, and the next round
    // offers the other 6. An interrupted call is repeated.
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) install_failed(std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner alone and not executable, hence the mode change.
    // Syncing before the rename keeps a crash from leaving the new name on incomplete data.
    if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0) install_failed(std::strerror(errno));
    if (::close(fd_) != 0) {
      // Cleared before the throw so that the destructor does not close the same number again.
      fd_ = -1;
      install_failed(std::strerror(errno));
    }
    fd_ = -1;
  }
  void rename_over(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) install_failed(std::strerror(errno));
    placed_ = true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool placed_ = false;
};

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failures are ignored here because the new program is already in place; the sync only makes the
  // rename itself durable.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

fs::path running_executable() {
  std::error_code error;
  // Resolving links matters because a rename over a symbolic link would replace the link, not the
  // program.
  fs::path path = fs::canonical("/proc/self/exe", error);
  if (error) throw UpdateError(fmt::format("Could not install the update: {}", error.message()));
  return path;
}

void install_package(const fs::path& target, ByteView package) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  // Creating and renaming need only the folder to be writable; the target is tested as well, so a
  // write-protected program is left alone. A missing target also ends here.
  if (::access(folder.c_str(), W_OK) != 0 || ::access(target.c_str(), W_OK) != 0)
    throw UpdateError("This installation is managed by the system; update it with its package manager.");
  TempFile temp(folder);
  temp.write_all(package);
  temp.rename_over(target);
  sync_folder(folder);
}

}  // namespace quira::app::update

/*
 * Finds or creates one folder per user and hands out newly created files in it. claim_private_file
 * calls private_dir for each claim, so the folder is checked anew every time, and each refusal is
 * thrown as a PrivateDirError that names the folder.
 */
#include "platform/private_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace quira::app {
namespace {

namespace fs = std::filesystem;

// Names tried before giving up: a folder this full is not ours to fill.
constexpr int kClaimAttempts = 1000;

fs::path folder_location() {
  // A variable that is set but empty counts as unset. The fallback name carries the user id, as in
  // /tmp/quira-1000, because users may share that parent folder.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return fs::path(runtime) / "quira";
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp && *tmp ? tmp : "/tmp") / fmt::format("quira-{}", ::getuid());
}

[[noreturn]] void refuse_folder(const fs::path& folder, const std::string& why) {
  throw PrivateDirError(fmt::format("private folder {}: {}", folder.string(), why));
}

}  // namespace

fs::path private_dir() {
  const fs::path folder = folder_location();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) refuse_folder(folder, std::strerror(errno));
  struct stat info {};
  // lstat describes a link itself; stat would follow it, and the link test below could never
  // match.
  if (::lstat(folder.c_str(), &info) != 0) refuse_folder(folder, std::strerror(errno));
  if (S_ISLNK(info.st_mode)) refuse_folder(folder, "is a symbolic link");
  if (!S_ISDIR(info.st_mode)) refuse_folder(folder, "is not a folder");
  if (info.st_uid != ::getuid()) refuse_folder(folder, "belongs to another user");
  // An owned folder open to group or others is narrowed, not refused: 0755 & 077 is 055, so chmod
  // runs.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    refuse_folder(folder, std::strerror(errno));
  return folder;
}

fs::path claim_private_file(const std::string& prefix, const std::string& suffix) {
  const fs::path folder = private_dir();
  std::random_device seed;
  std::uint32_t n = std::uniform_int_distribution<std::uint32_t>(0, 999'999)(seed);
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt, ++n) {
    const fs::path path = folder / fmt::format("{}{}{}", prefix, n, suffix);
    // O_EXCL makes the existence test and the creation one step, so two claimers cannot get the
    // same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) refuse_folder(folder, std::strerror(errno));
  }
  refuse_folder(folder, "no free file name");
}

}  // namespace quira::app

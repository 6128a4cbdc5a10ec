// The process's private scratch folder for files handed to other programs
// (print jobs, scans): $XDG_RUNTIME_DIR/quira, else $TMPDIR/quira-{uid}
// (TMPDIR defaulting to /tmp), created 0700, refused when it is a symlink,
// not a folder, or owned by another user; and files claimed in it by
// exclusive creation with 0600 rights, so no other user can guess or
// pre-create one.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quira::app {

class PrivateDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates the folder when missing; throws PrivateDirError with the reason.
std::filesystem::path private_dir();

// A new empty file "{prefix}{n}{suffix}" in the private folder, created with
// O_EXCL and 0600; the first free n from a random start. Throws
// PrivateDirError.
std::filesystem::path claim_private_file(const std::string& prefix, const std::string& suffix);

}  // namespace quira::app

// Putting a verified update package in place of the running program: a
// temporary file beside it, made executable and synced, then renamed over
// it in one step, so a reader sees the old program or the new one, never a
// mix. Nothing from the package is run here; the restart is the shell's.
#pragma once

#include <filesystem>

#include "pdf/object.h"

namespace quira::app::update {

// The running program, symbolic links resolved (/proc/self/exe).
std::filesystem::path running_executable();

// UpdateError "This installation is managed by the system; update it with
// its package manager." when the folder or the program cannot be written
// by this user, "Could not install the update: {}" for a failed write; in
// every failure the target is untouched and no temporary file is left.
void install_package(const std::filesystem::path& target, ByteView package);

}  // namespace quira::app::update

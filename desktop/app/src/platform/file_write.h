// Writing a file the user asked for without ever leaving a half-written one:
// the bytes go to a temporary file in the target's folder, are flushed, and
// the temporary file is renamed over the target.
#pragma once

#include <stdexcept>
#include <string>

#include "pdf/object.h"

namespace quira::app {

// Shared: a replaced file keeps its rights, a new one is 0644. Private: 0600.
enum class FileAccess { Shared, Private };

// Throws FileWriteError with the system's text; the target is untouched then.
void write_file_replacing(const std::string& path, ByteView bytes, FileAccess access = FileAccess::Shared);

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quira::app

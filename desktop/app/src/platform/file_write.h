// Writing a file the user asked for without ever leaving a half-written one:
// the bytes go to a temporary file in the target's folder, are flushed, and
// the temporary file is renamed over the target. A batch of files is
// flushed with one sync of their file system before any is renamed.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira::app {

// Shared: a replaced file keeps its rights, a new one is 0644. Private: 0600.
enum class FileAccess { Shared, Private };

// When the file is flushed to the disk. Background: it is in place at
// return and flushed on a thread of its own, for a small file written beside
// a large one, whose bytes that flush would otherwise wait for.
enum class FlushTiming { BeforeReturn, Background };

// Throws FileWriteError with the system's text; the target is untouched then.
void write_file_replacing(const std::string& path, ByteView bytes, FileAccess access = FileAccess::Shared,
                          FlushTiming timing = FlushTiming::BeforeReturn);
// The file made of the pieces one after the other, never joined in memory.
void write_file_replacing(const std::string& path, std::initializer_list<ByteView> pieces,
                          FileAccess access = FileAccess::Shared);

// Many files written as one: `add` writes each to its temporary file,
// `commit` flushes them all at once and only then renames each over its
// target. Until commit no target is touched; a failure, or a batch dropped
// uncommitted, removes the temporary files. One sync of the file system
// costs far less than a flush per file when a split writes hundreds.
class FileBatch {
 public:
  FileBatch() = default;
  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;
  ~FileBatch();

  // Throws FileWriteError; the batch stays usable for nothing but dropping.
  void add(const std::string& path, ByteView bytes, FileAccess access = FileAccess::Shared);
  void commit();

 private:
  struct Pending {
    std::string temp, target, folder;
  };
  void discard();
  std::vector<Pending> pending_;
};

// Throws FileWriteError with the system's text for the error number.
[[noreturn]] void fail_write_with_errno(int error);

// Every byte to an open file, across interrupted writes.
void write_all(int fd, ByteView bytes);

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quira::app

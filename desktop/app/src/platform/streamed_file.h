// A large file written as its bytes arrive (a download), then renamed over
// the file it replaces. Both ends of that cost the file system more than the
// bytes: a rename over a file first writes back every byte not yet on the
// disk, and the replaced file's blocks are freed. Here the bytes go to the
// disk as they come, and the replaced file is freed later, off the caller's
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quira::app {

// The bytes a rename replaced, kept until this is dropped; freeing them
// then runs on a thread of its own.
class ReplacedFile {
 public:
  ReplacedFile() = default;
  explicit ReplacedFile(int fd) : fd_(fd) {}
  ReplacedFile(ReplacedFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ReplacedFile& operator=(ReplacedFile&&) = delete;
  ReplacedFile(const ReplacedFile&) = delete;
  ~ReplacedFile();

 private:
  int fd_ = -1;
};

// Private (0600) from its first byte; removed when dropped unless renamed.
// Every call throws FileWriteError with the system's text.
class StreamedFile {
 public:
  explicit StreamedFile(std::string path);
  StreamedFile(const StreamedFile&) = delete;
  StreamedFile& operator=(const StreamedFile&) = delete;
  ~StreamedFile();

  void write(std::string_view bytes);
  void close();
  // Closed first. The target's old bytes stay held by the result.
  ReplacedFile rename_over(const std::string& target);

 private:
  std::string path_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::uint64_t handed_to_disk_ = 0;
  bool renamed_ = false;
};

}  // namespace quira::app

// The bytes of an opened file where they lie: held in memory (shared with
// whoever opened it) or left on disk and read on demand. Streams of the file
// refer to their bytes here instead of keeping a copy each, so a document of
// large images holds little more than its dictionaries.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "pdf/object.h"

namespace quira {

class FileBytes : public std::enable_shared_from_this<FileBytes> {
 public:
  // The file read on demand; throws PdfError::Io when it cannot be opened.
  static std::shared_ptr<const FileBytes> open(const std::filesystem::path& path);
  // Bytes already in memory, shared rather than copied.
  static std::shared_ptr<const FileBytes> in_memory(std::shared_ptr<const Bytes> bytes);
  // A nameless temporary file that new stream bytes are kept in, out of
  // memory, for as long as a stream refers to them; nothing when the
  // temporary folder takes no file.
  static std::shared_ptr<FileBytes> scratch();
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // Appends bytes to a scratch file and returns them as stream data that
  // reads them back from there; throws PdfError::Io when they cannot be
  // written. Only one thread may keep bytes in a file at a time.
  StreamData keep(ByteView bytes);

  std::uint64_t size() const { return size_.load(std::memory_order_acquire); }
  // The bytes held in memory, or nothing for a file on disk.
  const Bytes* memory() const { return memory_.get(); }
  // Appends `length` bytes from `offset`; throws PdfError::Io when the file
  // no longer holds them (it was cut short since it was opened), or when it
  // was written since, so that the new file is never read as the old one.
  void append(std::uint64_t offset, std::uint64_t length, Bytes& out) const;
  // The same two refusals for a file on disk; nothing for other bytes.
  void check_unchanged() const;

  // The whole file mapped for reading, for the time an open parses it.
  class Mapping {
   public:
    explicit Mapping(const FileBytes& file);
    ~Mapping();
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ByteView view() const { return view_; }

   private:
    void* base_ = nullptr;
    ByteView view_;
  };

 private:
  FileBytes() = default;

  int fd_ = -1;
  // The opened file's size and last change as it was opened; none for a
  // scratch file, which only ever grows by our own writes.
  std::optional<std::uint64_t> opened_size_;
  std::int64_t opened_change_ns_ = 0;
  // Grows only as a scratch file takes bytes; what it held stays as it was.
  std::atomic<std::uint64_t> size_{0};
  std::shared_ptr<const Bytes> memory_;
};

// A stream's bytes for one use: a span of a file not read into memory is
// read into `scratch` and not kept by the stream; bytes the stream holds are
// viewed where they lie.
ByteView view_for_use(const StreamData& data, Bytes& scratch);

}  // namespace quira

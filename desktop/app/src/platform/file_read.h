// Reading a document file into memory for the open and insert paths,
// bounded so that no path can make the session exhaust memory, and the same
// checks for opens that leave the file's bytes where they are.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "pdf/object.h"

namespace quira::app {

// Largest file the session reads whole: past it the read is refused.
inline constexpr std::uint64_t kMaxDocumentFileBytes = 4ull << 30;

// The file's bytes, or a FileReadError carrying the system's text.
Bytes read_document_file(const std::string& path);
// The bytes of the file's first `limit` bytes (all of a shorter file).
Bytes read_document_head(const std::string& path, std::uint64_t limit);
// Fails as read_document_file would, reading nothing.
void check_document_file(const std::string& path);

class FileReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quira::app

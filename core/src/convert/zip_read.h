// The in-memory ZIP reader of the office imports: the end-of-central-
// directory record, the central directory's entries and the bytes of one
// named entry, stored or raw-deflated. No ZIP64, encryption, multi-disk
// archives or checksum checks; writing archives is zip_write's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira::convert {

// Inflated bytes of one entry: the largest part an office package needs is
// far below it, and a small bomb of zeros stops here instead of taking the
// machine's memory.
inline constexpr std::uint64_t kMaxZipEntryBytes = 256ull * 1024 * 1024;

struct ZipEntryInfo {
  std::string name;  // UTF-8, each invalid sequence replaced by U+FFFD
  std::uint16_t method = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;  // as recorded; bounds the inflation
  std::uint32_t local_header_offset = 0;
};

// Borrows the bytes: the archive must not outlive them. Immutable after
// parsing, so reads may run on several threads at once.
class ZipArchive {
 public:
  // InvalidStructure "ZIP: end of central directory not found",
  // "ZIP: bad central directory entry signature" or "ZIP: truncated data".
  static ZipArchive parse(ByteView data);

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  std::vector<std::string> file_names() const;
  // The first entry named exactly so, uncompressed. InvalidStructure for a
  // missing name, a bad local header, truncated data or another method;
  // Decompression "ZIP deflate: ..." for damaged data or an entry that
  // inflates past its recorded size or kMaxZipEntryBytes.
  Bytes read_file(std::string_view name) const;

 private:
  ByteView data_;
  std::vector<ZipEntryInfo> entries_;
};

namespace zip_read {

// Raw deflate (no zlib header) decoded through a 32 KiB buffer, stopping
// with "ZIP deflate: entry {name} inflates past {limit} bytes" when the
// output would exceed `limit`.
Bytes inflate_raw(ByteView compressed, std::uint64_t limit = kMaxZipEntryBytes, std::string_view name = {});
// The sub-range, or InvalidStructure "ZIP: truncated data" when it does not
// lie wholly inside (also when offset + length overflows).
ByteView slice(ByteView data, std::uint64_t offset, std::uint64_t length);

}  // namespace zip_read
}  // namespace quira::convert

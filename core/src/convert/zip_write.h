// The ZIP writer of the package exports (DOCX, XLSX, PPTX, OFD): parts added
// by name in archive order, each deflated (raw, level 6) or stored when
// deflate does not shrink it, into one in-memory archive with no times,
// extras or comments. Each part is written into the archive as it is added,
// so its bytes are held once. Also the XML text escaping the OOXML writers
// share. Reading archives is zip_read's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira::ooxml {

// The 16-bit entry count and 32-bit offsets of a ZIP without ZIP64.
inline constexpr std::uint64_t kMaxZipEntries = 0xFFFF;
inline constexpr std::uint64_t kMaxZipBytes = 0xFFFFFFFF;

class ZipWriter {
 public:
  // An archive that would pass `max_bytes` (at most kMaxZipBytes) or
  // kMaxZipEntries is refused by add_file with PdfError::Other.
  explicit ZipWriter(std::uint64_t max_bytes = kMaxZipBytes);

  // Room for parts of `bytes` in all, so that the archive is not moved as
  // large parts come in; a hint, never a limit.
  void reserve(std::uint64_t bytes);
  void add_file(std::string_view name, ByteView data);
  // Takes the bytes over and releases them once written: a large part (a
  // page picture) is not held twice.
  void add_file(std::string_view name, Bytes&& data);
  // The archive; the writer is left empty.
  Bytes finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;        // uncompressed
    std::uint32_t compressed = 0;  // bytes written
    std::uint32_t offset = 0;      // of the local header
    std::uint16_t method = 0;
  };
  void add_entry(std::string_view name, ByteView data, Bytes* owned);
  static void put_record_fields(Bytes& out, const Entry& e);

  std::uint64_t max_bytes_;
  std::uint64_t archive_bytes_ = 22;  // the end record
  std::vector<Entry> entries_;
  Bytes archive_;  // the local headers and part bytes so far
};

// &, <, >, " and ' as entities; C0 controls other than tab, line feed and
// carriage return as a space; U+FFFE and U+FFFF dropped.
std::string xml_escape(std::string_view text);

}  // namespace quira::ooxml

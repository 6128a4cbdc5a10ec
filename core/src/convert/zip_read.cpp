/*
 * Finds the central directory of a ZIP held in memory, turns its records into entries and extracts
 * one entry on request. ZipArchive::parse locates the end record and walks the directory from
 * there; read_file looks a name up in that list and returns to the borrowed bytes for the local
 * header and the body. Offsets and lengths taken from the archive go through zip_read::slice,
 * which throws before a read can leave the buffer.
 */
#include "convert/zip_read.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <zlib.h>

#include "convert/import_text.h"
#include "pdf/error.h"

namespace quira::convert {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

PdfError truncated() { return PdfError::invalid_structure("ZIP: truncated data"); }

// Little-endian, as ZIP stores its numbers. Neither this nor u32 checks bounds: the caller must
// have made sure that the bytes exist.
std::uint16_t u16(ByteView d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t u32(ByteView d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// The end record closes the archive, followed only by a comment of at most 65535 bytes, so the
// search runs backwards over that stretch and takes the match nearest the end.
std::size_t find_end_record(ByteView data) {
  if (data.size() < kEndRecordSize) throw PdfError::invalid_structure("ZIP: end of central directory not found");
  const std::size_t last = data.size() - kEndRecordSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  // The comparison comes before the decrement, so the body sees last down to first, both included,
  // and a first of 0 works with an unsigned counter.
  for (std::size_t pos = last + 1; pos-- > first;)
    if (u32(data, pos) == kEndSignature) return pos;
  throw PdfError::invalid_structure("ZIP: end of central directory not found");
}

}  // namespace

namespace zip_read {

ByteView slice(ByteView data, std::uint64_t offset, std::uint64_t length) {
  // Comparing length with what remains after offset avoids a sum that could wrap. With 100 bytes,
  // offset 90 and length 20, the test is 20 > 10 and throws.
  if (offset > data.size() || length > data.size() - offset) throw truncated();
  return data.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

Bytes inflate_raw(ByteView compressed, std::uint64_t limit, std::string_view name) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw PdfError::decompression("ZIP deflate: cannot start the decoder");
  // Frees the decoder's state on every way out of the function, the throws below included.
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&zs};

  Bytes out;
  std::array<std::uint8_t, 32 * 1024> buffer{};
  zs.next_in = const_cast<Bytef*>(compressed.data());
  // uInt is 32 bits; entries are below 4 GiB (no ZIP64), slices alike.
  zs.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), 0xFFFFFFFFu));
  for (;;) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - zs.avail_out;
    // Z_BUF_ERROR means that inflate could make no progress. A stream cut short first returns Z_OK
    // with its last output, then Z_BUF_ERROR with none, and that second round throws.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
      if (rc == Z_BUF_ERROR) throw PdfError::decompression("ZIP deflate: unexpected end of data");
      throw PdfError::decompression(fmt::format("ZIP deflate: {}", zs.msg ? zs.msg : "invalid data"));
    }
    // Tested before the insert, so out never grows past limit and the subtraction cannot wrap.
    if (produced > limit - out.size())
      throw PdfError::decompression(fmt::format("ZIP deflate: entry {} inflates past {} bytes", name, limit));
    out.insert(out.end(), buffer.data(), buffer.data() + produced);
    if (rc == Z_STREAM_END) return out;
  }
}

}  // namespace zip_read

ZipArchive ZipArchive::parse(ByteView data) {
  const std::size_t end = find_end_record(data);
  ZipArchive archive;
  archive.data_ = data;
  const std::uint16_t count = u16(data, end + 10);
  std::uint64_t pos = u32(data, end + 16);
  archive.entries_.reserve(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    // The four signature bytes are sliced on their own first, so a wrong offset near the end of
    // the data is reported as a bad signature rather than as truncation.
    const ByteView signature = zip_read::slice(data, pos, 4);
    if (u32(signature, 0) != kCentralSignature)
      throw PdfError::invalid_structure("ZIP: bad central directory entry signature");
    const ByteView record = zip_read::slice(data, pos, kCentralRecordSize);
    const std::uint16_t name_length = u16(record, 28);
    const ByteView name = zip_read::slice(data, pos + kCentralRecordSize, name_length);
    ZipEntryInfo entry;
    entry.name = import_text::lossy_utf8(as_chars(name));
    entry.method = u16(record, 10);
    entry.compressed_size = u32(record, 20);
    entry.uncompressed_size = u32(record, 24);
    entry.local_header_offset = u32(record, 42);
    archive.entries_.push_back(std::move(entry));
    // The name, extra field and comment follow the fixed part, and all three lengths must be added
    // for the next record to be found. A 10-byte name with 4 extra bytes and no comment moves pos
    // by 46 + 10 + 4 = 60.
    pos += kCentralRecordSize + name_length + u16(record, 30) + u16(record, 32);
  }
  return archive;
}

std::vector<std::string> ZipArchive::file_names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& e : entries_) names.push_back(e.name);
  return names;
}

Bytes ZipArchive::read_file(std::string_view name) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.name == name; });
  if (found == entries_.end()) throw PdfError::invalid_structure(fmt::format("ZIP: file not found: {}", name));
  const ZipEntryInfo& entry = *found;
  const ByteView signature = zip_read::slice(data_, entry.local_header_offset, 4);
  if (u32(signature, 0) != kLocalSignature) throw PdfError::invalid_structure("ZIP: bad local file header signature");
  const ByteView header = zip_read::slice(data_, entry.local_header_offset, kLocalHeaderSize);
  // The name and extra lengths come from the local header, since its extra field may differ in
  // length from the directory's. The sizes come from the directory, because a local header may
  // leave them zero when they follow the data.
  const std::uint64_t start =
      std::uint64_t{entry.local_header_offset} + kLocalHeaderSize + u16(header, 26) + u16(header, 28);
  const ByteView body = zip_read::slice(data_, start, entry.compressed_size);
  // The recorded size bounds the output: a package cannot grow an entry
  // past what its own directory says, nor past the cap.
  const std::uint64_t limit = std::min<std::uint64_t>(entry.uncompressed_size, kMaxZipEntryBytes);
  switch (entry.method) {
    case 0:
      if (body.size() > kMaxZipEntryBytes)
        throw PdfError::decompression(
            fmt::format("ZIP deflate: entry {} inflates past {} bytes", entry.name, kMaxZipEntryBytes));
      return Bytes(body.begin(), body.end());
    case 8:
      return zip_read::inflate_raw(body, limit, entry.name);
    default:
      throw PdfError::invalid_structure(
          fmt::format("ZIP: unsupported compression method {} for {}", entry.method, entry.name));
  }
}

}  // namespace quira::convert

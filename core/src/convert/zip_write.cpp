/*
 * Builds a ZIP archive in one growing buffer: a local header and body for each part as it is
 * added, then the directory and the end record in finish. add_entry computes the checksum, chooses
 * between deflated and original bytes and tests the limits before it writes, so a refused part
 * leaves the archive as it was. entries_ keeps what the directory will need, and archive_bytes_
 * runs ahead of the buffer by counting the records still to be written. xml_escape stands apart
 * from the archive and prepares text for XML parts.
 */
#include "convert/zip_write.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::ooxml {

namespace {

constexpr std::size_t kDeflateChunk = 32 * 1024;
constexpr std::uint64_t kLocalHeader = 30;
constexpr std::uint64_t kCentralHeader = 46;

// zlib takes a uInt length, so longer data goes in pieces, with the running checksum carried from
// one call to the next. Empty data gives 0.
std::uint32_t crc_of(ByteView data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t pos = 0;
  while (pos < data.size()) {
    const auto n =
        static_cast<uInt>(std::min<std::size_t>(data.size() - pos, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, data.data() + pos, n);
    pos += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// Raw deflate at level 6, through a 32 KiB output buffer; none once the
// output reaches the input's size, since the part is then stored: an
// incompressible part is never deflated in full.
std::optional<Bytes> raw_deflate_if_smaller(ByteView data) {
  z_stream z{};
  // The negative window size asks for a bare deflate stream without zlib header or checksum, the
  // form that ZIP's method 8 holds.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw PdfError::other("ZIP deflate: could not start the compressor");
  Bytes out;
  Bytes chunk(kDeflateChunk);
  std::size_t pos = 0;
  int status = Z_OK;
  do {
    const auto n =
        static_cast<uInt>(std::min<std::size_t>(data.size() - pos, std::numeric_limits<uInt>::max()));
    z.next_in = const_cast<Bytef*>(data.data() + pos);
    z.avail_in = n;
    pos += n;
    // Z_FINISH may go only with the last piece, since it closes the stream. Empty data gets it in
    // the first round.
    const int flush = pos == data.size() ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means that deflate may hold more, so it is called again until it leaves
    // room or the output is no longer smaller than the input.
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      status = deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0 && out.size() < data.size());
  } while (status != Z_STREAM_END && out.size() < data.size() && pos <= data.size() &&
           status != Z_STREAM_ERROR);
  deflateEnd(&z);
  // This test must precede the status check: an early stop leaves status at Z_OK, which would
  // otherwise be reported as a failure. Empty data also ends here, since deflate emits a few bytes
  // even for nothing.
  if (out.size() >= data.size()) return std::nullopt;
  if (status != Z_STREAM_END) throw PdfError::other("ZIP deflate: the compressor failed");
  return out;
}

// Low byte first: 0x1234 is written as 34 12. Higher bits are dropped silently, so the limits in
// add_entry are what keeps names and counts within range.
void put16(Bytes& out, std::uint64_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void put32(Bytes& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}

void put_name(Bytes& out, const std::string& name) { out.insert(out.end(), name.begin(), name.end()); }

}  // namespace

ZipWriter::ZipWriter(std::uint64_t max_bytes) : max_bytes_(std::min(max_bytes, kMaxZipBytes)) {}

void ZipWriter::reserve(std::uint64_t bytes) {
  archive_.reserve(static_cast<std::size_t>(std::min(bytes, max_bytes_)));
}

void ZipWriter::add_file(std::string_view name, ByteView data) { add_entry(name, data, nullptr); }

// The view and the pointer name the same bytes: add_entry reads through the first and frees
// through the second. If a limit refuses the part, the caller still has its data.
void ZipWriter::add_file(std::string_view name, Bytes&& data) { add_entry(name, data, &data); }

void ZipWriter::add_entry(std::string_view name, ByteView data, Bytes* owned) {
  if (entries_.size() >= kMaxZipEntries)
    throw PdfError::other(
        fmt::format("ZIP archive: more than {} entries (ZIP64 is not written)", kMaxZipEntries));
  if (name.size() > 0xFFFF) throw PdfError::other("ZIP archive: a part name longer than 65535 bytes");
  // max_bytes_ never exceeds 0xFFFFFFFF, so past this test the size fits the 32-bit field.
  if (data.size() > max_bytes_)
    throw PdfError::other(fmt::format("ZIP archive: more than {} bytes (ZIP64 is not written)", max_bytes_));
  Entry entry;
  entry.name = std::string(name);
  entry.crc = crc_of(data);
  entry.size = static_cast<std::uint32_t>(data.size());
  const std::optional<Bytes> deflated = raw_deflate_if_smaller(data);
  const ByteView written = deflated ? ByteView(*deflated) : data;
  entry.method = deflated ? 8 : 0;
  entry.compressed = static_cast<std::uint32_t>(written.size());
  // The name counts twice because the local header and the directory both carry it. A 5-byte name
  // with 100 written bytes adds 30 + 46 + 10 + 100 = 186.
  const std::uint64_t added = kLocalHeader + kCentralHeader + 2 * name.size() + written.size();
  if (archive_bytes_ + added > max_bytes_)
    throw PdfError::other(fmt::format("ZIP archive: more than {} bytes (ZIP64 is not written)", max_bytes_));
  archive_bytes_ += added;
  // Room for the directory too, so that finish never moves the archive.
  if (archive_.capacity() < archive_bytes_)
    archive_.reserve(
        static_cast<std::size_t>(std::max<std::uint64_t>(archive_bytes_, 2 * archive_.capacity())));
  // Taken from the buffer, not from archive_bytes_, which already includes directory records that
  // are not there yet.
  entry.offset = static_cast<std::uint32_t>(archive_.size());
  put32(archive_, 0x04034b50);
  put16(archive_, 20);
  put_record_fields(archive_, entry);
  put16(archive_, 0);
  put_name(archive_, entry.name);
  archive_.insert(archive_.end(), written.begin(), written.end());
  // The swap gives the memory back, which clear would not. It has to follow the insert, since
  // written may be a view of these very bytes.
  if (owned) Bytes().swap(*owned);
  entries_.push_back(std::move(entry));
}

// The fields a local header and its directory record share: flags, method,
// time and date (zero), checksum, sizes and the name's length.
void ZipWriter::put_record_fields(Bytes& out, const Entry& e) {
  put16(out, 0);
  put16(out, e.method);
  put16(out, 0);
  put16(out, 0);
  put32(out, e.crc);
  put32(out, e.compressed);
  put32(out, e.size);
  put16(out, e.name.size());
}

Bytes ZipWriter::finish() {
  Bytes out = std::move(archive_);
  archive_ = Bytes();
  // The offset is read before the first directory record and the size after the last, so nothing
  // else may be written between the two.
  const std::uint64_t directory_offset = out.size();
  for (const Entry& e : entries_) {
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put_record_fields(out, e);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, e.offset);
    put_name(out, e.name);
  }
  const std::uint64_t directory_size = out.size() - directory_offset;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries_.size());
  put16(out, entries_.size());
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);
  entries_.clear();
  // Counts the next archive's end record again, so the writer can be reused under the same limit.
  archive_bytes_ = 22;
  return out;
}

// Goes by decoded characters rather than bytes, so a multi-byte sequence is judged by its code
// point and copied whole.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char ch = read_utf8_char(text, pos);
    const std::string_view raw = text.substr(pos, ch.length);
    pos += ch.length;
    if (!ch.value) {
      out += "\xEF\xBF\xBD";  // a stray byte would make the part ill-formed
      continue;
    }
    switch (const char32_t c = *ch.value) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // XML 1.0 cannot carry these two, nor the control characters replaced below, even as numeric
      // references.
      case 0xFFFE:
      case 0xFFFF:
        break;
      default:
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
          out += ' ';
        else
          out += raw;
    }
  }
  return out;
}

}  // namespace quira::ooxml

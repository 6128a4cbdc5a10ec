// The ZIP reader on archives written by python's zipfile and on records
// built byte by byte: the end-record search window, the error table, and
// the inflate cap that stops a bomb.
#include <gtest/gtest.h>

#include <zlib.h>

#include <functional>

#include "convert/import_fixtures.h"
#include "convert/zip_read.h"
#include "pdf/error.h"

namespace quira::convert {
namespace {

using testing::message_of;

// The braces build the string from exactly two characters, so zero bytes are kept; a C string
// would end at them. Low byte first: 0x0102 gives 02 01.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low half goes first, in keeping with le16.
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Builds the 22 fixed bytes. The directory's size is written as 0, so a reader has to walk it by
// count and offset. The comment length is a field only: a caller that wants bytes after the record
// appends them.
std::string end_record(unsigned count, std::uint32_t directory_offset, unsigned comment_length = 0) {
  return "PK\x05\x06" + le16(0) + le16(0) + le16(count) + le16(count) + le32(0) + le32(directory_offset) +
         le16(comment_length);
}

// One entry: local header, data, central record, end record.
std::string one_entry(const std::string& name, const std::string& data, unsigned method, std::uint32_t compressed,
                      std::uint32_t uncompressed, const std::string& local_signature = "PK\x03\x04") {
  // The local header leaves the checksum and both sizes at 0. A read can succeed only if the sizes
  // come from the central record, as is the rule for entries written with a data descriptor.
  std::string local = local_signature + le16(20) + le16(0) + le16(method) + le32(0) + le32(0) + le32(0) + le32(0) +
                      le16(static_cast<unsigned>(name.size())) + le16(0) + name + data;
  // The sizes here are whatever the caller claims and need not fit the data; the error cases
  // depend on that. The checksum is 0 as well, and the offset of the local header is 0 because the
  // one entry starts the archive.
  std::string central = std::string("PK\x01\x02") + le16(20) + le16(20) + le16(0) + le16(method) + le32(0) + le32(0) +
                        le32(compressed) + le32(uncompressed) + le16(static_cast<unsigned>(name.size())) + le16(0) +
                        le16(0) + le16(0) + le16(0) + le32(0) + le32(0) + name;
  // The directory begins right after the local part, so its offset is that part's length.
  return local + central + end_record(1, static_cast<std::uint32_t>(local.size()));
}

// Copies by iterators, so embedded zero bytes survive.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string read_text(const ZipArchive& archive, const std::string& name) {
  const Bytes data = archive.read_file(name);
  return std::string(data.begin(), data.end());
}

TEST(ZipRead, ReadsWhatPythonWrites) {
  // The last field of each part chooses deflate over plain storage. The set covers both methods,
  // an empty part and a name used twice.
  const std::string zip = testing::python_zip({{"a.txt", "stored bytes", false},
                                               {"dir/b.xml", std::string(5000, 'x') + "end", true},
                                               {"empty", "", false},
                                               {"a.txt", "second of the name", true}});
  const Bytes bytes = bytes_of(zip);
  const ZipArchive archive = ZipArchive::parse(bytes);
  // Both entries named "a.txt" are listed, in directory order, while reading by name gives the
  // first one.
  EXPECT_EQ(archive.file_names(), (std::vector<std::string>{"a.txt", "dir/b.xml", "empty", "a.txt"}));
  EXPECT_EQ(read_text(archive, "a.txt"), "stored bytes");
  EXPECT_EQ(read_text(archive, "dir/b.xml"), std::string(5000, 'x') + "end");
  EXPECT_EQ(read_text(archive, "empty"), "");
  // Names are compared with their case, and the message repeats the name as it was asked for.
  EXPECT_EQ(message_of([&] { archive.read_file("A.TXT"); }), "Invalid or corrupted PDF structure: ZIP: file not found: A.TXT");
}

TEST(ZipRead, FindsTheEndRecordOnlyInsideTheCommentWindow) {
  // 21 bytes are one short of the smallest end record, so the search must stop before it reads
  // anything. The next check has exactly 22 bytes and passes as an empty archive.
  EXPECT_EQ(message_of([] { ZipArchive::parse(bytes_of(std::string(21, '\0'))); }),
            "Invalid or corrupted PDF structure: ZIP: end of central directory not found");
  EXPECT_TRUE(ZipArchive::parse(bytes_of(end_record(0, 0))).entries().empty());
  const std::string entry = one_entry("n", "data", 0, 4, 4);
  // Cuts the archive in front of its 22-byte end record, so the cases below can put other bytes or
  // another record behind the entry.
  const std::string record = entry.substr(0, entry.size() - 22);
  const std::string end = entry.substr(entry.size() - 22);
  // A ZIP comment length has 16 bits, so the record can start at most 22 + 65535 bytes before the
  // end. The trailing blanks are not declared in the record's comment length, and it is found all
  // the same. One blank more, below, pushes it out of the window.
  EXPECT_EQ(ZipArchive::parse(bytes_of(record + end + std::string(65535, ' '))).entries().size(), 1u);
  EXPECT_EQ(message_of([&] { ZipArchive::parse(bytes_of(record + end + std::string(65536, ' '))); }),
            "Invalid or corrupted PDF structure: ZIP: end of central directory not found");
  // Two end records: the one nearer the end counts (here: no entries).
  EXPECT_TRUE(ZipArchive::parse(bytes_of(record + end + end_record(0, 0))).entries().empty());
  // A count of 0 lists nothing even with records behind the offset.
  EXPECT_TRUE(ZipArchive::parse(bytes_of(record + end_record(0, 0))).entries().empty());
}

TEST(ZipRead, NamesAreLossyUtf8AndReadUnderTheDecodedName) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  const Bytes bytes = bytes_of(one_entry("a\xFF" "b", "x", 0, 1, 1));
  const ZipArchive archive = ZipArchive::parse(bytes);
  // The byte FF is not valid UTF-8 and becomes the replacement character. The decoded name is the
  // key for reading, so a caller can pass back what file_names returned.
  ASSERT_EQ(archive.file_names(), std::vector<std::string>{"a\uFFFDb"});
  EXPECT_EQ(read_text(archive, "a\uFFFDb"), "x");
}

TEST(ZipRead, ReportsEachFaultWithItsMessage) {
  std::string deflated(64, '\0');
  // Holds the buffer's capacity going into compress2 and the length written coming out. 64 bytes
  // are enough for a hundred equal letters.
  uLongf size = deflated.size();
  const std::string plain(100, 'q');
  ::compress2(reinterpret_cast<Bytef*>(deflated.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
  const std::string raw = deflated.substr(2, size - 6);  // zlib header and Adler-32 off
  const auto n = static_cast<std::uint32_t>(raw.size());
  // The expected message is a prefix of the real one, so zlib's own wording after "ZIP deflate: "
  // is not pinned down.
  struct Case {
    std::string name, zip, message;
  } cases[] = {
      {"deflated entry reads", one_entry("e", raw, 8, n, 100), "(no error)"},
      {"data descriptor sizes in the directory", one_entry("e", raw, 8, n, 100), "(no error)"},
      {"data past the end", one_entry("e", "abc", 0, 400, 400), "Invalid or corrupted PDF structure: ZIP: truncated data"},
      {"method 12", one_entry("e", "abc", 12, 3, 3),
       "Invalid or corrupted PDF structure: ZIP: unsupported compression method 12 for e"},
      {"bad local signature", one_entry("e", "abc", 0, 3, 3, "PK\x09\x09"),
       "Invalid or corrupted PDF structure: ZIP: bad local file header signature"},
      {"corrupt deflate", one_entry("e", "\xFF\xFF\xFF", 8, 3, 3), "Decompression error: ZIP deflate: "},
      {"inflates past its recorded size", one_entry("e", raw, 8, n, 99),
       "Decompression error: ZIP deflate: entry e inflates past 99 bytes"},
  };
  // Parsing and reading run in one step, so a case passes whichever of the two reports the fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = bytes_of(c.zip);
    // Without an exception message_of gives "(no error)". The content check inside is reached only
    // when the read succeeds, so cases that fail never compare data.
    const std::string message = message_of([&] {
      const Bytes data = ZipArchive::parse(bytes).read_file("e");
      EXPECT_EQ(std::string(data.begin(), data.end()), plain);
    });
    // The size case records 99 bytes for data that inflates to 100: a single byte too many is
    // already refused.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
  }
  // A count of 1 sends the reader to offset 0, where the signature is wrong in its last byte.
  EXPECT_EQ(message_of([] { ZipArchive::parse(bytes_of("PK\x01\x01" + end_record(1, 0))); }),
            "Invalid or corrupted PDF structure: ZIP: bad central directory entry signature");
  // The offset 5000 lies far behind the 22 bytes there are, so the bound has to be checked before
  // the signature is read.
  EXPECT_EQ(message_of([] { ZipArchive::parse(bytes_of(end_record(1, 5000))); }),
            "Invalid or corrupted PDF structure: ZIP: truncated data");
}

TEST(ZipRead, ABombOfOneGibibyteStopsAtTheCap) {
  // 1 GiB of zeros deflates to about 1 MB; the directory claims the truth.
  // After a full flush the coder starts afresh on a byte boundary, so the
  // output of every further MiB of zeros is the same and is repeated.
  z_stream zs{};
  // The negative window bits ask for raw deflate without zlib's header and checksum, the form a
  // ZIP entry holds.
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  // Feeds one block of zeros and returns the bytes that came out, using the space left to find
  // their number. The 64 KiB buffer is ample, as a MiB of zeros shrinks to about a thousandth.
  auto deflate_step = [&](std::size_t input, int flush) {
    std::string out(1 << 16, '\0');
    // zlib declares its input pointer without const but only reads through it.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(input);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, flush);
    out.resize(out.size() - zs.avail_out);
    return out;
  };
  const std::string first = deflate_step(zeros.size(), Z_FULL_FLUSH);
  const std::string repeated = deflate_step(zeros.size(), Z_FULL_FLUSH);
  // Ends the stream with no further input. Without this last piece the data would have no final
  // block.
  const std::string finish = deflate_step(0, Z_FINISH);
  deflateEnd(&zs);
  std::string raw = first;
  // Starts at 1 because the first MiB is already in: 1 + 1023 blocks make 1024 MiB.
  for (int i = 1; i < 1024; ++i) raw += repeated;
  raw += finish;
  // Checks that the input really is small, so the test shows growth while inflating and not merely
  // a large archive.
  ASSERT_LT(raw.size(), 1'100'000u);
  // The recorded size is the largest the field can hold, so it cannot be what stops the inflater.
  // The bound in the message is the reader's own cap: 268435456 bytes, or 256 MiB.
  const Bytes bytes = bytes_of(one_entry("bomb", raw, 8, static_cast<std::uint32_t>(raw.size()), 0xFFFFFFFFu));
  EXPECT_EQ(message_of([&] { ZipArchive::parse(bytes).read_file("bomb"); }),
            "Decompression error: ZIP deflate: entry bomb inflates past 268435456 bytes");
}

}  // namespace
}  // namespace quira::convert

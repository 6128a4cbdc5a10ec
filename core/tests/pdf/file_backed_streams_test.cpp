// A document opened from a file on disk leaves its streams' bytes there and
// reads them when they are wanted; saving copies them from the file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "pdf/byte_fixtures.h"
#include "pdf/document.h"
#include "pdf/parser_fixtures.h"
#include "pdf/writer.h"
#include "support/pdf_checks.h"
#include "support/test_support.h"

namespace quira {
namespace {

using testing::PdfBuilder;
using testing::TempDir;
using testing::flate;
using testing::text;

constexpr std::size_t kImageBytes = 300'000;

// Bytes that no filter shrinks, standing in for a photograph's compressed
// data (under a codec that qpdf leaves undecoded).
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

const std::string kContent = "q 612 0 0 792 0 0 cm /Im1 Do Q BT /F1 12 Tf (Scanned) Tj ET";
const std::string kNotes = std::string(20'000, 'n');

// One page showing an image (5 0) over a Flate content stream (4 0), an
// unfiltered stream (6 0) and a dictionary inside an object stream (8 0).
std::string scanned_file() {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 8 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /XObject << /Im1 5 0 R >> >> /PieceInfo 6 0 R >>");
  pdf.stream(4, "/Filter /FlateDecode", flate(kContent));
  pdf.stream(5, "/Type /XObject /Subtype /Image /Width 100 /Height 100 /ColorSpace /DeviceRGB "
                "/BitsPerComponent 8 /Filter /JPXDecode",
             noise(kImageBytes));
  pdf.stream(6, "", kNotes);
  pdf.object_stream(7, {{8, "<< /Held true >>"}});
  std::vector<testing::TableEntry> entries = pdf.entries({1, 2, 3, 4, 5, 6, 7});
  entries.push_back({8, 7, 0, 'c'});
  pdf.startxref(pdf.xref_stream(9, entries, "/Root 1 0 R"));
  return pdf.bytes();
}

std::uint64_t stream_bytes(const Document& doc) {
  std::uint64_t total = 0;
  for (const auto& [id, object] : doc.objects())
    if (const Stream* stream = object.stream_if()) total += stream->data.size();
  return total;
}

TEST(StreamsLeftInTheFile, OpeningAndSavingCopyNoStreamBytesIntoMemory) {
  const TempDir dir;
  const auto source = dir.file("scanned.pdf");
  testing::write_file(source, scanned_file());

  // Opened from bytes in memory, every stream holds a copy of its own.
  const std::string file = scanned_file();
  const Document copied = Document::from_bytes(as_bytes(file));
  EXPECT_GE(copied.stream_bytes_held(), kImageBytes + kNotes.size());

  // Only the object stream is read at open: the table's objects come from it.
  const Document doc = Document::from_file(source);
  const std::uint64_t unpacked = doc.get_object({7, 0})->as_stream().data.size();
  EXPECT_EQ(doc.stream_bytes_held(), unpacked);
  const auto saved = dir.file("saved.pdf");
  EXPECT_EQ(doc.save(saved), SaveMode::FullRewrite);
  EXPECT_EQ(doc.stream_bytes_held(), unpacked) << "the save read the streams into the document";
  testing::expect_qpdf_clean(saved);

  // The saved file carries every stream as the file had it, or in meaning.
  const std::string written = testing::read_file(saved);
  const Document reread = Document::from_bytes(as_bytes(written));
  EXPECT_EQ(text(reread.get_object({5, 0})->as_stream().data.bytes()), noise(kImageBytes));
  EXPECT_EQ(text(reread.decompress_stream(*reread.get_object({4, 0}))), kContent);
  EXPECT_EQ(text(reread.decompress_stream(*reread.get_object({6, 0}))), kNotes);
  EXPECT_TRUE(reread.get_object({8, 0})->get("Held")->as_bool());
  EXPECT_EQ(written, text(copied.to_bytes())) << "opened from disk or from memory, a save writes the same";

  // Looking at a stream reads it, and the document holds it from then on.
  EXPECT_EQ(doc.get_object({5, 0})->as_stream().data.view().size(), kImageBytes);
  EXPECT_EQ(doc.stream_bytes_held(), unpacked + kImageBytes);
}

// Opened from disk or from memory, a save writes the same bytes: files of
// every shape the reader treats apart.
TEST(StreamsLeftInTheFile, SaveWritesWhatAnOpenFromMemoryWrites) {
  PdfBuilder repaired;  // no usable startxref: the repair scan finds the objects
  testing::add_basic_objects(repaired);
  repaired.stream(4, "/Filter /FlateDecode", flate(kContent));
  repaired.raw("trailer\n<< /Root 1 0 R >>\n%%EOF\n");

  PdfBuilder updated;  // a second revision replaces the content stream
  testing::add_basic_objects(updated);
  updated.stream(4, "", "BT (old) Tj ET");
  const std::size_t first = updated.table(updated.entries({1, 2, 3, 4}), "<< /Root 1 0 R /Size 5 >>");
  updated.startxref(first);
  updated.stream(4, "/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 2 >>",
                 flate(std::string("\x02" "ab\x02" "\x01\x01", 6)));
  const std::size_t second = updated.table(updated.entries({4}), fmt::format("<< /Root 1 0 R /Size 5 /Prev {} >>", first));
  updated.startxref(second);

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"object streams and an image", scanned_file()},
      {"repaired", repaired.bytes()},
      {"incremental update", updated.bytes()},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.file("in.pdf");
    testing::write_file(path, c.bytes);
    const Document from_disk = Document::from_file(path);
    const Document from_memory = Document::from_bytes(as_bytes(c.bytes));
    EXPECT_EQ(stream_bytes(from_disk), stream_bytes(from_memory));
    const Bytes saved = from_disk.to_bytes();
    EXPECT_EQ(saved, from_memory.to_bytes());
    Bytes pieces;
    Writer(from_disk).write_to([&](ByteView piece) { pieces.insert(pieces.end(), piece.begin(), piece.end()); });
    EXPECT_EQ(pieces, saved);
    const auto out = dir.file("out.pdf");
    EXPECT_EQ(from_disk.save(out), SaveMode::FullRewrite);
    EXPECT_EQ(testing::read_file(out), text(saved));
    testing::expect_qpdf_clean(out);
  }
}

TEST(StreamsLeftInTheFile, EncryptedFileSavesAsFromMemory) {
  ASSERT_TRUE(testing::require_program("qpdf"));
  const TempDir dir;
  const auto plain = dir.file("plain.pdf");
  const auto locked = dir.file("locked.pdf");
  testing::write_file(plain, scanned_file());
  const auto made = testing::run_command("qpdf --encrypt user owner 256 -- '" + plain.string() + "' '" +
                                         locked.string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;

  Document from_disk = Document::from_file(locked);
  Document from_memory = Document::from_bytes(as_bytes(testing::read_file(locked)));
  ASSERT_FALSE(from_disk.try_empty_password());
  from_disk.decrypt("user");
  from_memory.decrypt("user");
  // qpdf numbers the objects afresh: the image is found by its kind.
  const Stream* image = nullptr;
  for (const auto& [id, object] : from_disk.objects())
    if (const Stream* stream = object.stream_if(); stream && stream->dict.get("Subtype") &&
                                                   stream->dict.get("Subtype")->is_name("Image"))
      image = stream;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(text(image->data.bytes()), noise(kImageBytes));
  EXPECT_EQ(from_disk.to_plain_bytes(), from_memory.to_plain_bytes());
}

TEST(StreamsLeftInTheFile, SignedFileSavedUnchangedComesBackByteForByte) {
  Document signed_doc = Document::create();
  signed_doc.add_page(612, 792);
  signed_doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Sig")},
                                         {"ByteRange", PdfObject::array({PdfObject::integer(0), PdfObject::integer(1),
                                                                         PdfObject::integer(2), PdfObject::integer(3)})},
                                         {"Contents", PdfObject::string("\x30\x82signed")}}));
  const std::string pixels = noise(5000);
  signed_doc.add_object(PdfObject::stream({{"Subtype", PdfObject::name("Image")}}, Bytes(pixels.begin(), pixels.end())));
  const TempDir dir;
  const auto path = dir.file("signed.pdf");
  const Bytes original = Writer(signed_doc).write();
  testing::write_file(path, text(original));

  const Document doc = Document::from_file(path);
  ASSERT_NE(doc.source, nullptr);
  const auto out = dir.file("out.pdf");
  EXPECT_EQ(doc.save(out), SaveMode::Unchanged);
  EXPECT_EQ(testing::read_file(out), text(original));
}

// The file the document reads from may change under it: saving over it is
// safe (the file that was opened stays readable), a file cut short or
// written over in place fails with an error, never a crash and never with
// the new file's bytes, and a failed save leaves no file.
TEST(StreamsLeftInTheFile, FileChangedOnDiskAfterOpening) {
  const TempDir dir;
  const auto path = dir.file("scanned.pdf");
  testing::write_file(path, scanned_file());
  {
    const Document doc = Document::from_file(path);
    EXPECT_EQ(doc.save(path), SaveMode::FullRewrite);
    EXPECT_EQ(doc.save(path), SaveMode::FullRewrite) << "the second save reads the file the first replaced";
    const Document reread = Document::from_file(path);
    EXPECT_EQ(text(reread.get_object({5, 0})->as_stream().data.bytes()), noise(kImageBytes));
  }

  const Document doc = Document::from_file(path);
  std::filesystem::resize_file(path, 1000);
  const auto out = dir.file("out.pdf");
  try {
    doc.save(out);
    ADD_FAILURE() << "a save of a file cut short succeeded";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Io);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
      << "the temporary file was left behind";
  EXPECT_THROW(doc.get_object({5, 0})->as_stream().data.view(), PdfError);
}

TEST(StreamsLeftInTheFile, FileWrittenOverInPlaceIsNeverReadAsTheOpenedOne) {
  const TempDir dir;
  const auto path = dir.file("scanned.pdf");
  const std::string original = scanned_file();
  testing::write_file(path, original);
  // Made a while ago, as a file opened in an editor usually is.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
  const Document doc = Document::from_file(path);

  // The same length, other image bytes, written into the same file.
  std::string rewritten = original;
  const std::size_t image = rewritten.find(noise(64));
  ASSERT_NE(image, std::string::npos);
  rewritten.replace(image, 64, std::string(64, 'x'));
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(rewritten.data(), static_cast<std::streamsize>(rewritten.size()));
  }
  try {
    (void)doc.get_object({5, 0})->as_stream().data.view();
    ADD_FAILURE() << "the rewritten file was read as the opened one";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Io);
    EXPECT_NE(e.message().find("changed by another program"), std::string::npos) << e.message();
  }
  EXPECT_THROW(doc.to_bytes(), PdfError);
}

TEST(StreamsLeftInTheFile, MissingFileIsAnIoError) {
  const TempDir dir;
  try {
    Document::from_file(dir.file("absent.pdf"));
    ADD_FAILURE() << "opened a file that is not there";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Io);
  }
}

}  // namespace
}  // namespace quira

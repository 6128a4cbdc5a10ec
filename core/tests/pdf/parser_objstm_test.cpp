/*
 * Checks how the parser takes objects out of object streams and which copy of an object it keeps.
 * The first tests put streams they write themselves into an ObjectTable, mostly at 20 0, and run
 * it through unpack(). Cross-reference entries run from oldest to newest, and the last one for a
 * number decides between a direct copy, a packed copy and a deletion. Later tests lay out a whole
 * file with PdfBuilder and load it, so that the tables are read as well.
 */
#include <gtest/gtest.h>

#include "pdf/parser.h"
#include "pdf/byte_fixtures.h"
#include "pdf/parser_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using parser::XrefEntry;
using parser::XrefList;
using testing::PdfBuilder;
using testing::add_basic_objects;
using testing::find;
using testing::read_pdf;

// The data begins with pairs of object number and offset, the offsets counted from first. n and
// first are stored as given, so a test can make them disagree with the data.
PdfObject object_stream(const std::string& data, std::int64_t n, std::int64_t first) {
  return O::stream(Dictionary{{"Type", O::name("ObjStm")}, {"N", O::integer(n)}, {"First", O::integer(first)}},
                   Bytes(data.begin(), data.end()));
}

// The parser gets no file bytes, since the work needs only the table and the entries. The table is
// taken by value and handed back with the unread streams still in it, so a size of 1 below means
// that nothing came out.
ObjectTable unpack(ObjectTable objects, const XrefList& entries = {}) {
  Parser parser(ByteView{});
  parser.extract_object_streams(entries, objects);
  return objects;
}

XrefEntry compressed(std::uint64_t stream, std::uint16_t index = 0) { return {stream, index, true, true}; }

TEST(ObjectStreams, UnpacksByHeaderOffsets) {
  ObjectTable objects;
  // The header is 10 bytes long, matching /First; from there offset 0 is the dictionary and offset
  // 10 is 42.
  objects[{20, 0}] = object_stream("5 0 6 10  <</A 1>>  42", 2, 10);
  auto out = unpack(std::move(objects));
  EXPECT_EQ(out.at({5, 0}), O::dict(Dictionary{{"A", O::integer(1)}}));
  EXPECT_EQ(out.at({6, 0}), O::integer(42));
}

TEST(ObjectStreams, HeaderPiecesThatAreNotNumbersAreDropped) {
  ObjectTable objects;
  // Without the x the pairs are 5 0 and 6 +3. The +3 reads as 3, which falls on the space before
  // (b), and the object is found after it.
  objects[{20, 0}] = object_stream("5 0 x 6 +3 (a) (b)", 2, 11);
  auto out = unpack(std::move(objects));
  EXPECT_EQ(out.at({5, 0}), O::string("a"));
  EXPECT_EQ(out.at({6, 0}), O::string("b"));

  ObjectTable short_header;
  short_header[{20, 0}] = object_stream("5 0 6 (a) (b)", 2, 6);
  // 6 has no offset; the whole stream is passed over, so 5 is not unpacked either.
  EXPECT_EQ(unpack(std::move(short_header)).size(), 1u);
}

TEST(ObjectStreams, HeaderOutOfOrderStillFindsEachObject) {
  ObjectTable objects;
  // 6 starts at 4 and 5 at 0, so the next offset in the header cannot serve as the end of an
  // object.
  objects[{20, 0}] = object_stream("6 4 5 0 (a) (b)", 2, 8);
  auto out = unpack(std::move(objects));
  EXPECT_EQ(out.at({5, 0}), O::string("a"));
  EXPECT_EQ(out.at({6, 0}), O::string("b"));
}

TEST(ObjectStreams, DirectCopyWinsUnlessTheNewestEntryNamesTheStream) {
  ObjectTable objects;
  objects[{5, 0}] = O::string("direct");
  objects[{6, 0}] = O::string("direct");
  objects[{20, 0}] = object_stream("5 0 6 4 (s5) (s6)", 2, 8);
  // 5 has only a direct entry, so its direct copy stays. For 6 the compressed entry comes last and
  // is the newest, so the stream's copy replaces the direct one.
  XrefList entries = {{{5, 0}, {100, 0, true, false}}, {{6, 0}, {100, 0, true, false}}, {{6, 0}, compressed(20)}};
  auto out = unpack(std::move(objects), entries);
  EXPECT_EQ(out.at({5, 0}), O::string("direct"));
  EXPECT_EQ(out.at({6, 0}), O::string("s6"));
}

TEST(ObjectStreams, NewestEntryChoosesAmongStreams) {
  ObjectTable objects;
  objects[{20, 0}] = object_stream("7 0 (from 20)", 1, 4);
  objects[{30, 0}] = object_stream("7 0 (from 30)", 1, 4);
  XrefList entries = {{{7, 0}, compressed(20)}, {{7, 0}, compressed(30)}};
  EXPECT_EQ(unpack(objects, entries).at({7, 0}), O::string("from 30"));
  std::swap(entries[0], entries[1]);
  EXPECT_EQ(unpack(objects, entries).at({7, 0}), O::string("from 20"));
}

TEST(ObjectStreams, DeletedObjectIsNotRevived) {
  ObjectTable objects;
  objects[{20, 0}] = object_stream("7 0 (old)", 1, 4);
  // The deletion names 7 1 while the packed object is 7 0: the number decides, although the
  // generations differ.
  XrefList entries = {{{7, 0}, compressed(20)}, {{7, 1}, {0, 1, false, false}}};
  EXPECT_FALSE(unpack(std::move(objects), entries).count({7, 0}));
}

TEST(ObjectStreams, SkipsStreamsThatCannotBeRead) {
  // In turn: /N of zero, a negative /First, no data, /First at the end of the 7 bytes, plain bytes
  // declared as Flate, and a dictionary with no stream.
  std::vector<PdfObject> unusable = {
      object_stream("5 0 (a)", 0, 4),
      object_stream("5 0 (a)", 1, -1),
      object_stream("", 1, 0),
      object_stream("5 0 (a)", 1, 7),
      O::stream(Dictionary{{"Type", O::name("ObjStm")}, {"N", O::integer(1)}, {"First", O::integer(4)},
                           {"Filter", O::name("FlateDecode")}},
                Bytes{'5', ' ', '0', ' ', '1'}),
      O::dict(Dictionary{{"Type", O::name("ObjStm")}, {"N", O::integer(1)}, {"First", O::integer(4)}}),
  };
  for (auto& stream : unusable) {
    ObjectTable objects;
    objects[{20, 0}] = stream;
    EXPECT_EQ(unpack(std::move(objects)).size(), 1u) << stream.debug_text();
  }
  ObjectTable other_generation;
  other_generation[{20, 1}] = object_stream("5 0 (a)", 1, 4);
  EXPECT_EQ(unpack(std::move(other_generation)).size(), 1u);
}

TEST(ObjectStreams, StreamHoldingItselfIsReplacedSafely) {
  ObjectTable objects;
  // The first packed object takes the place of the very stream that holds it, and 5 must still
  // come out of that stream.
  objects[{20, 0}] = object_stream("20 0 5 4 (me) (five)", 2, 9);
  XrefList entries = {{{20, 0}, compressed(20)}};
  auto out = unpack(std::move(objects), entries);
  EXPECT_EQ(out.at({20, 0}), O::string("me"));
  EXPECT_EQ(out.at({5, 0}), O::string("five"));
}

TEST(ObjectStreams, OpenFileWithCompressedObjects) {
  PdfBuilder pdf;
  pdf.object_stream(4, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                        {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                        {3, "<< /Type /Page /Parent 2 0 R >>"}});
  std::size_t xref = pdf.xref_stream(5, {{1, 4, 0, 'c'}, {2, 4, 1, 'c'}, {3, 4, 2, 'c'}, {4, pdf.offset(4)}},
                                     "/Root 1 0 R");
  pdf.startxref(xref);
  auto doc = Document::from_bytes(pdf.view());
  EXPECT_EQ(doc.page_count(), 1u);
  EXPECT_EQ(doc.next_id, 6u);
}

// Producers mislabel object streams; the compressed entries that name one
// say what it is, so the catalog it holds is found, filtered or not, with
// the stream decoded at once or left for later.
TEST(ObjectStreams, MislabelledStreamThatCompressedEntriesNameIsUnpacked) {
  ASSERT_TRUE(testing::require_program("qpdf"));
  struct Case {
    const char* entries;
    // Must agree with the /Filter in entries, as the builder stores just what the encoder returns.
    bool flate;
  };
  for (const Case& c : {Case{"/Type /Potato", false}, Case{"/Type /Potato /Filter /FlateDecode", true},
                        Case{"/Filter /FlateDecode", true}, Case{"/Type /XObject", false}}) {
    SCOPED_TRACE(c.entries);
    PdfBuilder pdf;
    pdf.object_stream(4,
                      {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"}},
                      c.entries, c.flate ? testing::flate : nullptr);
    pdf.startxref(pdf.xref_stream(5, {{1, 4, 0, 'c'}, {2, 4, 1, 'c'}, {3, 4, 2, 'c'}, {4, pdf.offset(4)}},
                                  "/Root 1 0 R"));
    testing::WarningCapture warnings;
    const Document doc = Document::from_bytes(pdf.view());
    EXPECT_EQ(doc.page_count(), 1u);
    EXPECT_TRUE(warnings.contains("not typed /ObjStm"));
    // The catalog has to come from the compressed entries and not from a search through the whole
    // file.
    EXPECT_FALSE(warnings.contains("scanning file"));

    testing::TempDir dir;
    testing::write_file(dir.file("in.pdf"), pdf.bytes());
    // qpdf warns of the wrong type and reads the page.
    const auto qpdf = testing::run_command("qpdf --no-warn --show-npages '" + dir.file("in.pdf").string() + "'");
    EXPECT_EQ(qpdf.output, "1\n");
  }
}

// Without usable /N and /First the stream holds nothing to unpack.
TEST(ObjectStreams, MislabelledStreamWithoutCountsIsLeftAlone) {
  const Dictionary dicts[] = {{{"N", O::integer(0)}, {"First", O::integer(4)}},
                              {{"N", O::integer(1)}, {"First", O::integer(-1)}},
                              {{"N", O::string("one")}, {"First", O::integer(4)}},
                              {{"First", O::integer(4)}}};
  for (const Dictionary& dict : dicts) {
    ObjectTable objects;
    const std::string data = "5 0 (a)";
    objects[{20, 0}] = O::stream(dict, Bytes(data.begin(), data.end()));
    EXPECT_EQ(unpack(std::move(objects), {{{5, 0}, compressed(20)}}).size(), 1u);
  }
}

TEST(ObjectStreams, EncryptedFileYieldsNothingAtLoad) {
  PdfBuilder pdf;
  pdf.object_stream(4, {{1, "<< /Type /Catalog >>"}});
  // A cross-reference stream's dictionary also serves as the trailer, so /Encrypt goes there.
  std::size_t xref =
      pdf.xref_stream(5, {{1, 4, 0, 'c'}, {4, pdf.offset(4)}}, "/Root 1 0 R /Encrypt << /Filter /Standard >>");
  pdf.startxref(xref);
  testing::WarningCapture warnings;
  auto parsed = read_pdf(pdf);
  EXPECT_FALSE(find(parsed, {1, 0}));
  EXPECT_TRUE(find(parsed, {4, 0}));
  EXPECT_FALSE(warnings.contains("scanning file")) << "the packed catalog waits for decryption";
}

}  // namespace
}  // namespace quira

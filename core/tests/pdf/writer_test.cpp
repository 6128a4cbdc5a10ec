/*
 * Checks the PDF writer from single objects up to files on disk, mostly by comparing exact bytes.
 * Values are built directly, serialised through Writer or Document, and compared with literal
 * text, read back by our own parser, or handed to qpdf. The expected strings fix the choices that
 * make output repeatable: key order, line feeds, number forms and the layout of the
 * cross-reference table. Later tests cover the compressed form that copies of a stream share,
 * including saves from several threads, and saving to a path, where a failed save must leave the
 * old file and its folder as they were.
 */
#include "pdf/writer.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/byte_fixtures.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/filters/filters.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::TempDir;
using testing::expect_qpdf_accepts;
using testing::random_bytes;
using testing::text;

// Serialises one object by itself, without a document, header or table, so the syntax tests can
// compare its exact text.
std::string written(const PdfObject& object) {
  Bytes out;
  Writer::write_object(object, out);
  return text(out);
}

// Assigned rather than constructed: g++ 12 under the sanitizers warns
// falsely about moving a variant that holds a double.
std::string written_real(double value) {
  PdfObject real;
  real.value() = value;
  return written(real);
}

// Gives data that compresses well, with an exact length. The line is 45 bytes long, so for n =
// 1000 the loop stops after 23 copies (1035 bytes) and resize cuts the last one short.
Bytes repetitive_bytes(std::size_t n) {
  Bytes out;
  while (out.size() < n) {
    std::string line = "0 0 m 100 100 l S BT /F1 12 Tf (Hello) Tj ET\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  out.resize(n);
  return out;
}

// A document built straight into the table, as the reader would hand it over.
Document document_of(std::vector<std::pair<ObjectId, PdfObject>> objects, Dictionary trailer) {
  // Bypasses set_object and the page tree, so a test can hold tables that ordinary editing would
  // not produce, such as leftovers of an old file's structure.
  ParsedPdf parsed;
  parsed.version = "1.7";
  for (auto& [id, object] : objects) parsed.objects[id] = std::move(object);
  parsed.trailer = std::move(trailer);
  return Document::from_parsed(std::move(parsed));
}

// Has no /Pages, which is enough for tests that look at the table; a file made with it is not
// meant for expect_qpdf_accepts.
PdfObject catalog() { return O::dict({{"Type", O::name("Catalog")}}); }

// The 241 bytes of a new document, line by line.
const std::string kNewDocument =
    "%PDF-1.7\n"
    "%\xE2\xE3\xCF\xD3\n"
    "1 0 obj\n<<\n/Count 0\n/Kids []\n/Type /Pages\n>>\nendobj\n\n"
    "2 0 obj\n<<\n/Pages 1 0 R\n/Type /Catalog\n>>\nendobj\n\n"
    "xref\n0 3\n"
    "0000000000 65535 f \n"
    "0000000015 00000 n \n"
    "0000000068 00000 n \n"
    "trailer\n<<\n/Root 2 0 R\n/Size 3\n>>\n"
    "startxref\n118\n%%EOF\n";

// The offsets can be checked by hand: the header takes 9 + 6 = 15 bytes, object 1 takes 53 and so
// object 2 starts at 68, and its 50 bytes put the table at 118. Any change of layout shifts these
// numbers.
TEST(FullWriter, NewDocumentIsTheFixedBytes) {
  Bytes bytes = Document::create().to_bytes();
  EXPECT_EQ(bytes.size(), 241u);
  EXPECT_EQ(text(bytes), kNewDocument);
  expect_qpdf_accepts(bytes);
}

// With no objects the table follows the 15 header bytes directly. /Size comes from the objects
// present and not from the trailer's references: /Info names object 9, yet the size stays 1.
TEST(FullWriter, EmptyTableHasOnlyObjectZero) {
  Document doc = Document::create();
  doc.objects_mut().clear();
  doc.trailer.set("Info", O::reference({9, 0}));
  EXPECT_EQ(text(Writer(doc).write()),
            "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
            "xref\n0 1\n0000000000 65535 f \n"
            "trailer\n<<\n/Info 9 0 R\n/Root 2 0 R\n/Size 1\n>>\nstartxref\n15\n%%EOF\n");
}

// Object 5 is the highest, so /Size is 6 and lines are needed for the unused numbers 3 and 4.
// These carry 0 as the next free object instead of forming a linked list, and object 5 keeps its
// generation 3.
TEST(FullWriter, GapsInNumbersBecomeUnchainedFreeEntries) {
  Document doc = Document::create();
  doc.set_object({5, 3}, O::integer(5));
  std::string out = text(Writer(doc).write());
  EXPECT_NE(out.find("xref\n0 6\n0000000000 65535 f \n"), std::string::npos);
  // Finds the first place where the header text occurs, which is the object itself as long as no
  // earlier bytes contain the same text.
  auto offset_of = [&](std::string_view header) { return out.find(header); };
  std::string expected_tail = fmt::format(
      "{:010} 00000 n \n{:010} 00000 n \n0000000000 00000 f \n0000000000 00000 f \n{:010} 00003 n \ntrailer\n",
      offset_of("1 0 obj"), offset_of("2 0 obj"), offset_of("5 3 obj"));
  EXPECT_NE(out.find(expected_tail), std::string::npos) << out;
  EXPECT_NE(out.find("/Size 6\n"), std::string::npos);
  expect_qpdf_accepts(Writer(doc).write());
}

// Tells by kind and key together what belonged to the old file: a dictionary with /Linearized, and
// streams of type ObjStm or XRef. Objects 4 and 5 carry the same marks on the wrong kind of object
// and must survive.
TEST(FullWriter, OldFileStructureIsLeftOutButCountsForSize) {
  Document doc = document_of(
      {{{1, 0}, catalog()},
       {{2, 0}, O::dict({{"Linearized", O::integer(1)}})},
       {{3, 0}, O::stream({{"Type", O::name("ObjStm")}}, {})},
       {{4, 0}, O::dict({{"Type", O::name("XRef")}})},                     // a dictionary: kept
       {{5, 0}, O::stream({{"Linearized", O::integer(1)}}, {'x'})},         // a stream: kept
       {{7, 0}, O::stream({{"Type", O::name("XRef")}}, {})}},
      {{"Root", O::reference({1, 0})}});
  std::string out = text(Writer(doc).write());
  EXPECT_EQ(out.find("2 0 obj"), std::string::npos);
  EXPECT_EQ(out.find("3 0 obj"), std::string::npos);
  EXPECT_EQ(out.find("7 0 obj"), std::string::npos);
  EXPECT_NE(out.find("4 0 obj"), std::string::npos);
  EXPECT_NE(out.find("5 0 obj"), std::string::npos);
  // Object 7 is not written, yet it is the highest number in the table, so the size is 7 + 1.
  EXPECT_NE(out.find("/Size 8\n"), std::string::npos);
  // Entry 7, the last line of the table, is free.
  EXPECT_NE(out.find("0000000000 00000 f \ntrailer\n"), std::string::npos);
}

// Both objects numbered 2 are written as bodies, but the table has a single line per number, and
// it must point to generation 4 or readers would find the older value.
TEST(FullWriter, HigherGenerationKeepsTheEntry) {
  Document doc = document_of({{{1, 0}, catalog()}, {{2, 0}, O::integer(1)}, {{2, 4}, O::integer(2)}},
                             {{"Root", O::reference({1, 0})}});
  std::string out = text(Writer(doc).write());
  EXPECT_NE(out.find("2 0 obj\n1\n"), std::string::npos);
  EXPECT_NE(out.find(fmt::format("{:010} 00004 n \ntrailer", out.find("2 4 obj"))), std::string::npos);
}

// /Prev and /XRefStm are offsets into the file the document came from and would send a reader to
// the wrong place in the new one. The stale /Size 99 is replaced by 4, as the highest object is 3.
TEST(FullWriter, TrailerKeepsOnlyClassicKeysAndAFreshSize) {
  Document doc = Document::create();
  doc.trailer.set("Prev", O::integer(400));
  doc.trailer.set("XRefStm", O::integer(500));
  doc.trailer.set("Size", O::integer(99));
  doc.trailer.set("Custom", O::name("x"));
  doc.trailer.set("Info", O::reference({3, 0}));
  doc.trailer.set("ID", O::array({O::string("ab"), O::string("ab")}));
  doc.trailer.set("Encrypt", O::integer(1));  // any kind is copied as it is
  doc.set_object({3, 0}, O::dict({{"Title", O::string("T")}}));
  std::string out = text(Writer(doc).write());
  std::string trailer = out.substr(out.find("trailer\n"));
  // The first "xref" followed by a line feed is the table itself, since the one inside "startxref"
  // comes later; its position is the number the file must end with.
  EXPECT_EQ(trailer,
            "trailer\n<<\n/Encrypt 1\n/ID [(ab) (ab)]\n/Info 3 0 R\n/Root 2 0 R\n/Size 4\n>>\nstartxref\n" +
                std::to_string(out.find("xref\n")) + "\n%%EOF\n");
}

TEST(FullWriter, HugeObjectNumberDoesNotInflateTheTable) {
  // A stray number far above every other: the table lists the used runs
  // instead of twenty million free lines.
  Document doc = Document::create();
  doc.set_object({20'000'000, 0}, O::null());
  Bytes bytes = Writer(doc).write();
  std::string out = text(bytes);
  // A table line takes 20 bytes, so listing every number up to twenty million would need about 400
  // MB.
  EXPECT_LT(bytes.size(), 1000u);
  EXPECT_NE(out.find("xref\n0 1\n0000000000 65535 f \n1 2\n"), std::string::npos);
  EXPECT_NE(out.find("20000000 1\n"), std::string::npos);
  // The size still counts up to the highest number, even though the table skips the gap.
  EXPECT_NE(out.find("/Size 20000001\n"), std::string::npos);
  expect_qpdf_accepts(bytes);
}

// The offset field is ten digits wide and every line has the same length, which readers rely on to
// find an entry by its number. One more digit would shift all that follows, so the writer throws
// instead.
TEST(FullWriter, XrefLineRefusesOffsetsBeyondTenDigits) {
  Bytes out;
  writer::write_xref_line(out, writer::kMaxClassicOffset, 7, 'n');
  EXPECT_EQ(text(out), "9999999999 00007 n \n");
  EXPECT_THROW(writer::write_xref_line(out, writer::kMaxClassicOffset + 1, 0, 'n'), PdfError);
}

TEST(FullWriter, WritesLineFeedsOnlyAndPassesQpdf) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(612, 792);
  ObjectId content = doc.add_object(O::stream({}, repetitive_bytes(5000)));
  doc.get_object_mut(page)->as_dict().set("Contents", O::reference(content));
  doc.set_info("Title", "Report");
  Bytes bytes = doc.to_bytes();
  // This counts every byte of the file, compressed stream data included. Other content could hold
  // the value 13 as data, so a failure after changing the input need not mean a wrong line ending.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 0);
  expect_qpdf_accepts(bytes);
}

// The first write fills the cache of compressed forms and the later ones use it, also through the
// copy. One stream compresses and the other does not, so both remembered answers must lead to the
// same bytes.
TEST(FullWriter, RepeatedWritesAreIdentical) {
  Document doc = Document::create();
  doc.add_object(O::stream({}, repetitive_bytes(100'000)));
  doc.add_object(O::stream({}, random_bytes(10'000)));
  Bytes first = doc.to_bytes();
  Document copy = doc;
  EXPECT_EQ(copy.to_bytes(), first);
  EXPECT_EQ(doc.to_bytes(), first);
}

// The size is asked for separately from writing, so the two must agree in each situation that
// changes the length: compressed streams, a table written in runs, and enciphered output.
TEST(FullWriter, CountedLengthIsTheWrittenLength) {
  const Document fresh = Document::create();
  Document plain = Document::create();
  plain.add_object(O::stream({}, repetitive_bytes(100'000)));
  plain.add_object(O::stream({}, random_bytes(10'000)));
  Document sparse = Document::create();
  sparse.set_object({20'000'000, 0}, O::null());
  // Copied before encrypt is called, so plain stays unencrypted for its own row.
  Document protected_doc = plain;
  EncryptionConfig config;
  config.user_password = "u";
  config.owner_password = "o";
  protected_doc.encrypt(config);
  const struct {
    const char* what;
    // A reference, so the documents above have to outlive the table of cases.
    const Document& doc;
  } cases[] = {{"new", fresh}, {"streams", plain}, {"sparse table", sparse}, {"enciphered", protected_doc}};
  for (const auto& c : cases) {
    EXPECT_EQ(Writer(c.doc).written_size(), Writer(c.doc).write().size()) << c.what;
    EXPECT_EQ(c.doc.serialised_size(), c.doc.to_bytes().size()) << c.what;
  }
}

// ---- the packed rewrite ----

// Objects in number order that differ between two tables, by their syntax.
std::vector<ObjectId> differing(const ObjectTable& a, const ObjectTable& b) {
  // Looks one way only: it reports objects of a that are missing or different in b, while extra
  // objects in b, such as streams a writer added, do not count.
  std::vector<ObjectId> out;
  for (const auto& [id, object] : a) {
    auto other = b.find(id);
    if (other == b.end() || written(object) != written(other->second)) out.push_back(id);
  }
  return out;
}

TEST(PackedWriter, ObjectsReadBackAsWrittenFromObjectStreams) {
  // A 1.4 file of 650 small dictionaries, a stream, an object of a later
  // generation and a stray large number: three object streams hold the 650
  // (three hundred each at most), the rest stand alone, the streams the writer
  // adds take free low numbers, and qpdf agrees.
  Document doc = Document::create();
  // Object streams and cross-reference streams came with PDF 1.5, so the writer has to raise the
  // version in the header, which is checked below.
  doc.version = "1.4";
  for (int i = 0; i < 650; ++i)
    doc.add_object(O::dict({{"N", O::integer(i)}, {"Name", O::string(fmt::format("item {}", i))}}));
  const ObjectId content = doc.add_object(O::stream({}, repetitive_bytes(5000)));
  // An object stream has no place for a generation number, and its members count as generation 0;
  // this object must therefore be written on its own.
  doc.set_object({700, 3}, O::array({O::integer(1), O::reference(content)}));
  doc.set_object({8'388'607, 0}, O::dict({{"Far", O::boolean(true)}}));
  // Opens a gap among the 650 dictionaries, so the lowest free number is 100 and not one past the
  // end.
  doc.remove_object({100, 0});
  const Bytes packed = doc.to_packed_bytes();
  const std::string out = text(packed);
  EXPECT_EQ(out.rfind("%PDF-1.5\n", 0), 0u);
  // A packed file has no classic table at all; its entries live in a cross-reference stream.
  EXPECT_EQ(out.find("\nxref\n"), std::string::npos);
  Document back = Document::from_bytes(packed);
  EXPECT_TRUE(differing(doc.objects(), back.objects()).empty());
  std::size_t object_streams = 0;
  // The search works on the raw file because a stream's dictionary is written as plain text, even
  // when its data is compressed.
  for (std::size_t at = out.find("/Type /ObjStm"); at != std::string::npos; at = out.find("/Type /ObjStm", at + 1))
    ++object_streams;
  EXPECT_EQ(object_streams, 3u);
  const std::size_t first_free = out.find("\n100 0 obj\n");
  ASSERT_NE(first_free, std::string::npos);
  EXPECT_NE(out.substr(first_free, 120).find("/Type /ObjStm"), std::string::npos) << "the first free number";
  EXPECT_LT(packed.size(), doc.to_bytes().size() / 2);
  expect_qpdf_accepts(packed);
  if (testing::require_program("qpdf")) {
    TempDir dir;
    testing::write_file(dir.file("packed.pdf"), out);
    auto shown = testing::run_command("qpdf --show-object=700,3 '" + dir.file("packed.pdf").string() + "'");
    // qpdf prints the array in its own spacing. The reference shows the same number as before:
    // packing does not renumber objects.
    EXPECT_EQ(shown.output, "[ 1 " + std::to_string(content.id) + " 0 R ]\n");
  }
}

// ---- object syntax ----

struct SyntaxCase {
  const char* what;
  PdfObject object;
  std::string expected;
};

// The smallest integer is the edge case here: it has no positive counterpart in 64 bits, so
// writing a minus sign and then the negated value would overflow.
TEST(ObjectSyntax, Scalars) {
  const SyntaxCase cases[] = {
      {"null", O::null(), "null"},
      {"true", O::boolean(true), "true"},
      {"false", O::boolean(false), "false"},
      {"zero", O::integer(0), "0"},
      {"negative", O::integer(-5), "-5"},
      {"smallest", O::integer(INT64_MIN), "-9223372036854775808"},
      {"reference", O::reference({12, 3}), "12 3 R"},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.object), c.expected) << c.what;
}

TEST(ObjectSyntax, Reals) {
  // A whole number below 1e15 keeps ".0", so it reads back as a real; from 1e15 on the digits
  // stand alone. Compare 123456789012345.0, which keeps it, with 1e15, which does not.
  const std::pair<double, std::string> cases[] = {
      {2.0, "2.0"},
      {2.5, "2.5"},
      {3.0, "3.0"},
      {-12.0, "-12.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.5, "0.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-7, "0.0000001"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1000000000000000"},
      {-1e15, "-1000000000000000"},
      {1e22, "10000000000000000000000"},
      {-2.75, "-2.75"},
      // No PDF syntax for these: the largest real readers must accept.
      {std::numeric_limits<double>::quiet_NaN(), "0.0"},
      {std::numeric_limits<double>::infinity(), "340282346638528859811704183484516925440"},
      {-std::numeric_limits<double>::infinity(), "-340282346638528859811704183484516925440"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(written_real(value), expected) << value;
  // The shortest text reads back as the same value.
  for (double value : {1.0 / 3, 6.02214076e23, 1e-300, 5e-324}) {
    // PDF numbers have no exponent form, so very small values are written out in full: 5e-324, the
    // smallest double above zero, needs more than three hundred decimals and must still read back
    // exactly.
    std::string t = written_real(value);
    EXPECT_EQ(t.find_first_of("eE"), std::string::npos) << t;
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), value) << t;
  }
}

TEST(ObjectSyntax, Strings) {
  using namespace std::string_literals;
  // The literal form needs at least three quarters of printable bytes. With 2 of 8 outside, 6 of 8
  // is exactly the limit and stays literal; with 3 of 8 outside, hexadecimal is used. A carriage
  // return has to be escaped in the literal form, because readers turn a bare one into a line
  // feed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "()"},
      {"Hello", "(Hello)"},
      {"ab\x01\x02" "cdef", "(ab\x01\x02" "cdef)"},     // 2 of 8 outside: literal
      {"ab\x01\x02\x03" "def", "<6162010203646566>"},  // 3 of 8: hexadecimal
      {"\x00"s, "<00>"},
      {"a\x00z"s, "<61007A>"},  // 1 of 3 is more than 3 / 4
      {"a\rb\nc(d)e\\f", "(a\\rb\\nc\\(d\\)e\\\\f)"},
      {"tab\there", "(tab\there)"},
      {"caf\xC3\xA9 au lait", "(caf\xC3\xA9 au lait)"},  // high bytes copied in literal form
      {"\xFF\xFE\xAB\xCD", "<FFFEABCD>"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(written(O::string(bytes)), expected) << expected;
}

// Bytes other than letters, digits and the marks - . _ become # and two hexadecimal digits, one
// byte at a time, so a two-byte UTF-8 letter gives two escapes. The # itself must be escaped too,
// or a reader would take it as the start of one.
TEST(ObjectSyntax, Names) {
  const std::pair<std::string, std::string> cases[] = {
      {"Type", "/Type"},
      {"A B", "/A#20B"},
      {"\xC3\xA9", "/#C3#A9"},
      {"a-b.c_d09", "/a-b.c_d09"},
      {"x#y/z(", "/x#23y#2Fz#28"},
      {"", "/"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(written(O::name(name)), expected) << expected;
}

TEST(ObjectSyntax, ContainersAndEscapedKeys) {
  EXPECT_EQ(written(O::array({})), "[]");
  EXPECT_EQ(written(O::array({O::integer(1), O::array({O::name("A"), O::null()}), O::real(0.5)})),
            "[1 [/A null] 0.5]");
  EXPECT_EQ(written(O::dict({})), "<<\n>>");
  // The entries go in as Kids, A B, Count and come out sorted. That order is what makes two writes
  // of equal dictionaries comparable byte by byte.
  EXPECT_EQ(written(O::dict({{"Kids", O::array({})}, {"A B", O::integer(1)}, {"Count", O::integer(0)}})),
            "<<\n/A#20B 1\n/Count 0\n/Kids []\n>>");
  EXPECT_EQ(written(O::dict({{"D", O::dict({{"X", O::boolean(true)}})}})), "<<\n/D <<\n/X true\n>>\n>>");
}

// ---- streams ----

TEST(StreamSyntax, CompressesWhenSmallerAndSetsFilterAndLength) {
  // The old /Length is a reference to object 9. The writer must put the compressed size there as a
  // direct number, as the referenced value would describe other data.
  Bytes data = repetitive_bytes(20'000);
  PdfObject stream = O::stream({{"Zeta", O::integer(1)}, {"Length", O::reference({9, 0})}}, data);
  std::string out = written(stream);
  Bytes expected_data = filters::encode_flate(data);
  std::string head = fmt::format("<<\n/Filter /FlateDecode\n/Length {}\n/Zeta 1\n>>\nstream\n", expected_data.size());
  // ASSERT, because the next line cuts the text at head.size(), which would throw if the output
  // were shorter than that.
  ASSERT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(head.size()), text(expected_data) + "\nendstream");
  // The stored object is not changed.
  EXPECT_FALSE(stream.as_stream().dict.contains("Filter"));
  EXPECT_EQ(stream.as_stream().data.bytes(), data);
}

TEST(StreamSyntax, StoredDataWhenCompressionDoesNotShrinkOrFilterIsPresent) {
  // Flate adds its own header and checksum, so three bytes would grow; they are stored as they are
  // and no /Filter appears.
  EXPECT_EQ(written(O::stream({}, {'a', 'b', 'c'})), "<<\n/Length 3\n>>\nstream\nabc\nendstream");
  Bytes noise = random_bytes(4096);
  std::string out = written(O::stream({{"DecodeParms", O::dict({})}}, noise));
  EXPECT_EQ(out, "<<\n/DecodeParms <<\n>>\n/Length 4096\n>>\nstream\n" + text(noise) + "\nendstream");
  Bytes text_data = repetitive_bytes(4096);
  // An empty /Filter array already counts as a filter, so this well compressible data is left
  // alone. The wrong /Length 1 is still corrected to 4096.
  out = written(O::stream({{"Filter", O::array({})}, {"Length", O::integer(1)}}, text_data));
  EXPECT_EQ(out, "<<\n/Filter []\n/Length 4096\n>>\nstream\n" + text(text_data) + "\nendstream");
  // Parameters without a filter would turn into the added Flate's predictor.
  for (const char* key : {"DecodeParms", "DP"}) {
    // With these parameters a reader would undo a row predictor that was never applied, and so
    // garble the data. The text would compress well, so the missing /Filter shows that the writer
    // held back on purpose. DP is the short form of the same key.
    const PdfObject params = O::dict({{"Predictor", O::integer(12)}, {"Columns", O::integer(4)}});
    out = written(O::stream({{key, params}}, text_data));
    EXPECT_EQ(out.find("/Filter"), std::string::npos) << key;
    EXPECT_NE(out.find(text(text_data)), std::string::npos) << key;
  }
}

// Has qpdf undo the filter and print the content, which tests the compressed data against a
// decoder other than our own.
TEST(StreamSyntax, DecodedContentMatchesWhatQpdfReads) {
  if (!testing::require_program("qpdf")) return;
  Document doc = Document::create();
  Bytes data = repetitive_bytes(30'000);
  ObjectId id = doc.add_object(O::stream({}, data));
  TempDir dir;
  testing::write_file(dir.file("s.pdf"), text(doc.to_bytes()));
  auto shown = testing::run_command(fmt::format("qpdf --show-object={} --filtered-stream-data '{}'", id.id,
                                                dir.file("s.pdf").string()));
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.output, text(data));
}

// ---- the compressed-form cache ----

TEST(CompressedForm, EncodesOncePerSharedBytes) {
  // The callback counts its runs and returns a made-up ten-byte result, so the test sees caching
  // alone, without real compression.
  StreamData data(repetitive_bytes(1000));
  int runs = 0;
  auto encode = [&](ByteView bytes) -> std::optional<Bytes> {
    ++runs;
    return Bytes(bytes.begin(), bytes.begin() + 10);
  };
  const Bytes* first = data.compressed_form(encode);
  StreamData copy = data;  // copies share the bytes and the cache
  const Bytes* second = copy.compressed_form(encode);
  ASSERT_NE(first, nullptr);
  // Equal pointers mean the copy was handed the same stored bytes and not a second, equal result.
  EXPECT_EQ(first, second);
  EXPECT_EQ(runs, 1);
  // New data brings its own cache, so the callback runs once more; a cache shared too widely would
  // leave the count at 1.
  StreamData changed(repetitive_bytes(999));
  changed.compressed_form(encode);
  EXPECT_EQ(runs, 2);
}

// "Not smaller" is an answer worth keeping: null comes back both times, but the callback runs only
// once. Otherwise each save would compress the same stubborn data again.
TEST(CompressedForm, RemembersThatCompressionDidNotHelp) {
  StreamData data(random_bytes(100));
  int runs = 0;
  auto encode = [&](ByteView) -> std::optional<Bytes> {
    ++runs;
    return std::nullopt;
  };
  EXPECT_EQ(data.compressed_form(encode), nullptr);
  EXPECT_EQ(data.compressed_form(encode), nullptr);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(StreamData().compressed_form(encode), nullptr);
}

TEST(CompressedForm, ConcurrentSavesEncodeOnce) {
  Document doc = Document::create();
  doc.add_object(O::stream({}, repetitive_bytes(2'000'000)));
  // The expected bytes come from a separate document on purpose. Writing doc itself would fill its
  // cache before the threads start, and they would no longer race to fill it.
  Document twin = Document::create();  // same content, its own bytes holder
  twin.add_object(O::stream({}, repetitive_bytes(2'000'000)));
  const Bytes expected = twin.to_bytes();
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, copy = doc] {
      // Threads only count matches in an atomic; the check is made on the main thread after all of
      // them have joined.
      if (copy.to_bytes() == expected) ++same;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(same.load(), 4);
}

// ---- saving to a file ----

TEST(SaveToPath, WritesAndReplacesTheFile) {
  TempDir dir;
  auto path = dir.file("out.pdf");
  Document doc = Document::create();
  EXPECT_EQ(doc.save(path), SaveMode::FullRewrite);
  EXPECT_EQ(testing::read_file(path), kNewDocument);
  // The old content is far longer than the 241 new bytes, so any remainder of it left at the end
  // would show in the comparison.
  testing::write_file(path, std::string(10'000, 'x'));
  ::chmod(path.c_str(), 0640);
  doc.save(path);
  EXPECT_EQ(testing::read_file(path), kNewDocument);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The permission bits set on the old file must survive its replacement.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A single entry in the folder means no temporary file was left beside the result.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The target has to be replaced and not the link: putting a new file at the link's own path would
// leave real.pdf with "old" and turn the link into an ordinary file.
TEST(SaveToPath, SavesThroughASymbolicLink) {
  TempDir dir;
  testing::write_file(dir.file("real.pdf"), "old");
  std::filesystem::create_symlink(dir.file("real.pdf"), dir.file("link.pdf"));
  Document::create().save(dir.file("link.pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.pdf")));
  EXPECT_EQ(testing::read_file(dir.file("real.pdf")), kNewDocument);
}

// Passes only for a PdfError of kind Io with the matching message prefix. Any other exception type
// goes through uncaught and fails the test.
void expect_io_error(const std::function<void()>& body) {
  try {
    body();
    ADD_FAILURE() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Io) << e.message();
    EXPECT_EQ(e.message().rfind("I/O error: ", 0), 0u);
  }
}

// Two ways to fail: the parent folder does not exist, and the target is itself a folder. The count
// of 1 at the end is a-folder alone, so neither the missing folder nor a temporary file was
// created.
TEST(SaveToPath, FailureIsIoAndLeavesNothingBehind) {
  TempDir dir;
  expect_io_error([&] { Document::create().save(dir.file("missing-folder") / "out.pdf"); });
  std::filesystem::create_directory(dir.file("a-folder"));
  expect_io_error([&] { Document::create().save(dir.file("a-folder")); });
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("a-folder")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SaveToPath, FullDiskKeepsTheOriginal) {
  TempDir dir;
  auto path = dir.file("keep.pdf");
  const std::string original = "%PDF-1.4 original contents";
  testing::write_file(path, original);
  Document doc = Document::create();
  // Random bytes do not shrink, so the output stays far above the 4096-byte limit set below.
  doc.add_object(O::stream({}, random_bytes(64 * 1024)));

  // A file-size limit makes write() fail as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write() returns an error that the save can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The limit holds
  // for the whole process and has to be put back before any other test writes a file.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  expect_io_error([&] { doc.save(path); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  // The original must be complete even though the save failed partway through its output, which
  // rules out writing straight into the target.
  EXPECT_EQ(testing::read_file(path), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace quira

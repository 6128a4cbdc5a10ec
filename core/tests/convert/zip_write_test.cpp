// The ZIP writer's layout, its format limits, and what unzip, zipinfo and
// Python's zipfile make of its archives; the XML escaping table.
#include <gtest/gtest.h>

#include "convert/export_fixtures.h"
#include "convert/zip_write.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

using ooxml::ZipWriter;

// Takes a vector of pairs and not a map, because tests rely on the order of the parts and on names
// that occur twice.
Bytes archive_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  ZipWriter zip;
  for (const auto& [name, data] : parts) zip.add_file(name, to_bytes(data));
  return zip.finish();
}

// Repeated rows make deflate worthwhile, so a part with this text is expected to come out
// compressed.
std::string repetitive_xml() {
  std::string xml = "<?xml version=\"1.0\"?>\n<rows>";
  for (int i = 0; i < 200; ++i) xml += "<row r=\"" + std::to_string(i) + "\"><c>value</c></row>";
  return xml + "</rows>";
}

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
  const Bytes zip = ZipWriter().finish();
  // The signature and 18 zero bytes: no entries, a directory of size 0 at offset 0, and no
  // comment.
  const Bytes expected{0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(zip, expected);
}

// Covers the choice of method: a part is deflated when that makes it smaller and stored when it
// does not, as with an empty part or a single byte.
TEST(ZipWriter, MethodsOffsetsAndOrder) {
  const std::string xml = repetitive_xml();
  const Bytes zip = archive_of({{"empty", ""}, {"one", "x"}, {"doc.xml", xml}, {"one", "y"}});
  const auto parts = zip_parts(zip);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "empty");
  EXPECT_EQ(parts[0].method, 0);
  EXPECT_EQ(parts[0].local_offset, 0u);
  // CRC 0 and sizes 0 for the empty part.
  EXPECT_EQ(Bytes(zip.begin() + 14, zip.begin() + 26), Bytes(12, 0));
  EXPECT_EQ(parts[1].method, 0);
  EXPECT_EQ(parts[1].data, "x");
  // The first part takes a 30-byte local header and the 5 letters of "empty", with no data, so the
  // second starts at 35.
  EXPECT_EQ(parts[1].local_offset, 30u + 5);
  EXPECT_EQ(parts[2].method, 8);
  EXPECT_EQ(parts[2].data, xml);
  EXPECT_EQ(parts[3].name, "one");  // a second part of the same name is written too
  EXPECT_EQ(parts[3].data, "y");
}

// Bytes no deflate shrinks, longer than the compressor's output buffer.
std::string incompressible(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t seed = 7;
  // A linear congruential generator, with the top byte taken because its low bits repeat after
  // short periods. The seed is fixed, so each run gets the same bytes.
  for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return data;
}

TEST(ZipWriter, MovedPartsAreReleasedAndWrittenAsCopiedOnes) {
  // Random-looking bytes are stored and the XML is deflated, so both ways of taking over a moved
  // part are used.
  const std::string noise = incompressible(200 * 1024);
  const std::string xml = repetitive_xml();
  // The reference archive, built from copies. The moved one must equal it byte for byte, whatever
  // buffers were reused on the way.
  const Bytes copied = archive_of({{"a.xml", xml}, {"media/page0.png", noise}, {"b.xml", xml}});
  ZipWriter zip;
  zip.reserve(1);  // a hint that is too small changes nothing
  Bytes text = to_bytes(xml), picture = to_bytes(noise);
  zip.add_file("a.xml", std::move(text));
  zip.add_file("media/page0.png", std::move(picture));
  EXPECT_EQ(text.capacity(), 0u);  // the deflated part's source goes too
  EXPECT_EQ(picture.capacity(), 0u);
  zip.add_file("b.xml", to_bytes(xml));
  // finish hands over the archive and resets the writer; the last check compares a second call
  // with a new writer's result.
  const Bytes moved = zip.finish();
  EXPECT_EQ(moved, copied);
  const auto parts = zip_parts(moved);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].method, 8);
  EXPECT_EQ(parts[1].method, 0);
  EXPECT_EQ(parts[1].data, noise);
  EXPECT_EQ(parts[2].data, xml);
  EXPECT_EQ(zip.finish(), ZipWriter().finish());  // left empty
}

TEST(ZipWriter, RefusesWhatZipWithoutZip64CannotHold) {
  ZipWriter many;
  // Empty parts under one name keep this loop cheap while it fills the 16-bit entry count to its
  // limit of 65535.
  for (std::uint64_t i = 0; i < ooxml::kMaxZipEntries; ++i) many.add_file("a", ByteView{});
  EXPECT_THROW(many.add_file("a", ByteView{}), PdfError);
  // The refused part leaves no trace: the archive can still be finished with the entries taken
  // before it.
  EXPECT_EQ(zip_parts(many.finish()).size(), 65535u);

  // The constructor takes a lower byte limit, so the test need not write gigabytes to reach it.
  ZipWriter small(200);
  small.add_file("a", to_bytes(std::string(50, 'q')));
  // Both additions stand in the block because headers and directory records count too, and which
  // of the two crosses 200 bytes depends on how well the data shrinks. The message is the same
  // either way.
  try {
    small.add_file("b", to_bytes("incompressible?"));
    small.add_file("c", to_bytes(std::string(100, 'r') + "0123456789"));
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "ZIP archive: more than 200 bytes (ZIP64 is not written)");
  }
}

TEST(ZipWriter, OutsideReadersAcceptTheArchive) {
  // Leaves early where the tools are not installed.
  if (!require_program("unzip") || !require_program("zipinfo")) return;
  TempDir dir;
  const auto path = dir.file("parts.zip");
  // Between them the parts use both methods, an empty file and names with brackets and folders.
  const Bytes zip = archive_of({{"[Content_Types].xml", repetitive_xml()},
                                {"empty.txt", ""},
                                {"word/one.bin", "\x01"},
                                {"word/media/page1.png", std::string(5000, '\xAB')}});
  write_file(path, std::string(zip.begin(), zip.end()));
  // Error output is merged into the captured text, so a complaint written there appears in the
  // failure message.
  CommandResult test = run_command("unzip -t '" + path.string() + "' 2>&1");
  EXPECT_EQ(test.exit_code, 0) << test.output;
  EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
  CommandResult info = run_command("zipinfo -v '" + path.string() + "' 2>&1");
  EXPECT_EQ(info.exit_code, 0) << info.output;
  // The run of blanks is zipinfo's own column layout and has to match exactly.
  EXPECT_NE(info.output.find("compression method:                             deflated"), std::string::npos);
  EXPECT_NE(info.output.find("compression method:                             none (stored)"), std::string::npos);
  // zipinfo may print a warning and still exit with 0, so the text is searched as well.
  EXPECT_EQ(info.output.find("warning"), std::string::npos) << info.output;
  const std::string py = run_python(
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip(), [i.filename for i in z.infolist()], [i.header_offset for i in z.infolist()])\n",
      path);
  // testzip returns None when every part's checksum fits, and otherwise the name of the first bad
  // part.
  EXPECT_EQ(py.substr(0, 5), "None ") << py;
  EXPECT_NE(py.find("['[Content_Types].xml', 'empty.txt', 'word/one.bin', 'word/media/page1.png']"),
            std::string::npos)
      << py;
}

TEST(XmlEscape, Table) {
  // Escaping is not idempotent: "&amp;" gains a second "amp;", so a text must pass through once.
  // Control characters XML 1.0 forbids become one space each, while tab, line feed and carriage
  // return stay. The noncharacters FFFE and FFFF are dropped, and an invalid byte becomes the
  // replacement character. The string with a zero byte needs its explicit length, or it would end
  // after "n".
  const std::pair<std::string, std::string> cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"&&", "&amp;&amp;"},
      {"&amp;", "&amp;amp;"},
      {"x\fy", "x y"},
      {std::string("n\0l", 3), "n l"},
      {"\x01\x08\x0B\x0E\x1F", "     "},
      {"tab\tlf\ncr\r\x7F", "tab\tlf\ncr\r\x7F"},
      {"a\xEF\xBF\xBF" "b\xEF\xBF\xBE", "ab"},
      {"caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE6\xBC\xA2 \xF0\x9F\x98\x80"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ooxml::xml_escape(in), out) << in;
}

}  // namespace
}  // namespace quira::testing

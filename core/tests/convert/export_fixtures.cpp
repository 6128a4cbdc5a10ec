/*
 * Builds small PDF documents as input for the export tests and takes apart the ZIP archives that
 * come out. A page is added first, because the id it returns is what a link needs to attach
 * itself. On the output side the archive is read from its end record through the central directory
 * to the data of each entry, and lookups by name repeat that walk on each call. Broken archives
 * are mostly reported as test failures, while reads of header fields beyond the end throw.
 */
#include "convert/export_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/test_support.h"

namespace quira::testing {

namespace {

// No widths or descriptor are given, which PDF readers accept for the standard fonts because they
// know their metrics.
PdfObject font(const char* base) {
  return PdfObject::dict({{"Type", PdfObject::name("Font")},
                          {"Subtype", PdfObject::name("Type1")},
                          {"BaseFont", PdfObject::name(base)},
                          {"Encoding", PdfObject::name("WinAnsiEncoding")}});
}

// Reads a little-endian number by starting at its highest byte: 50 4B 05 06 gives 0x06054b50. A
// position past the end throws through at(). Widths above 4 would push the first bytes out of the
// result.
std::uint32_t le(const Bytes& b, std::size_t pos, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(pos + static_cast<std::size_t>(i));
  return v;
}

std::string inflate_raw(const Bytes& b, std::size_t pos, std::size_t size, std::size_t expected) {
  std::string out(expected, '\0');
  z_stream z{};
  // Negative window bits select raw deflate data without a zlib header or checksum, which is how
  // ZIP stores it.
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(b.data() + pos);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(expected);
  // The buffer has exactly the size named in the directory, so the whole stream must end in one
  // call. A stream that is longer or cut short returns another status and fails the check below.
  const int status = inflate(&z, Z_FINISH);
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

}  // namespace

PdfObject standard_fonts() {
  return PdfObject::dict(
      {{"Font", PdfObject::dict({{"F1", font("Helvetica")}, {"F2", font("Helvetica-Bold")}, {"F3", font("Times-Italic")}})}});
}

// Resources have three cases: none given means the standard fonts, a null object means a page with
// no Resources entry at all, and any other object is used as it is.
ObjectId TestDoc::add_page(const std::string& content, std::optional<PdfObject> resources, double width,
                           double height) {
  const ObjectId page = doc.add_page(width, height);
  const ObjectId stream = doc.add_object(PdfObject::stream({}, to_bytes(content)));
  Dictionary* dict = doc.get_object_mut(page)->dict_if();
  dict->set("Contents", PdfObject::reference(stream));
  if (resources) {
    if (!resources->is_null()) dict->set("Resources", *std::move(resources));
  } else {
    dict->set("Resources", standard_fonts());
  }
  return page;
}

// The target is an object rather than a string, so a test can also pass one of an unexpected type.
// The Annots array is created with the first link, and later links are appended in call order.
void TestDoc::add_link(ObjectId page, std::initializer_list<double> rect, PdfObject uri) {
  PdfObject::Array box;
  for (double v : rect) box.push_back(PdfObject::real(v));
  const ObjectId annot = doc.add_object(PdfObject::dict(
      {{"Type", PdfObject::name("Annot")},
       {"Subtype", PdfObject::name("Link")},
       {"Rect", PdfObject::array(std::move(box))},
       {"A", PdfObject::dict({{"S", PdfObject::name("URI")}, {"URI", std::move(uri)}})}}));
  Dictionary* dict = doc.get_object_mut(page)->dict_if();
  if (!dict->get("Annots")) dict->set("Annots", PdfObject::array({}));
  dict->get_mut("Annots")->as_array().push_back(PdfObject::reference(annot));
}

// Draws a full grid with one stroke per coordinate: four xs and three ys give seven strokes around
// 3 x 2 cells. The strokes run between the first and last entries, so both lists must be sorted,
// in either direction, and not empty.
std::string ruled_table(const std::vector<double>& xs, const std::vector<double>& ys) {
  std::string out = "0.5 w\n";
  for (double x : xs) out += std::to_string(x) + " " + std::to_string(ys.front()) + " m " + std::to_string(x) + " " +
                             std::to_string(ys.back()) + " l S\n";
  for (double y : ys) out += std::to_string(xs.front()) + " " + std::to_string(y) + " m " + std::to_string(xs.back()) +
                             " " + std::to_string(y) + " l S\n";
  return out;
}

std::vector<ZipPart> zip_parts(const Bytes& b) {
  std::vector<ZipPart> parts;
  if (b.size() < 22) {
    ADD_FAILURE() << "archive shorter than its end record";
    return parts;
  }
  // The end record takes 22 bytes when it has no comment, so it is expected exactly at the end of
  // the archive.
  const std::size_t end = b.size() - 22;
  EXPECT_EQ(le(b, end, 4), 0x06054b50u);
  const std::size_t count = le(b, end + 10, 2);
  std::size_t pos = le(b, end + 16, 4);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(b, pos, 4), 0x02014b50u);
    ZipPart p;
    p.method = static_cast<int>(le(b, pos + 10, 2));
    const std::size_t compressed = le(b, pos + 20, 4), size = le(b, pos + 24, 4);
    const std::size_t name_length = le(b, pos + 28, 2);
    p.local_offset = le(b, pos + 42, 4);
    p.name.assign(reinterpret_cast<const char*>(b.data() + pos + 46), name_length);
    const std::size_t local = p.local_offset;
    EXPECT_EQ(le(b, local, 4), 0x04034b50u) << p.name;
    // The local header has its own name and extra field lengths, and both must be skipped to reach
    // the data.
    const std::size_t data = local + 30 + le(b, local + 26, 2) + le(b, local + 28, 2);
    // Method 8 is deflate; any other method is read as stored bytes.
    if (p.method == 8) {
      p.data = inflate_raw(b, data, compressed, size);
    } else {
      p.data.assign(reinterpret_cast<const char*>(b.data() + data), size);
    }
    parts.push_back(std::move(p));
    // Steps over the fixed 46 bytes and the name only, so the walk relies on directory entries
    // without extra fields or comments.
    pos += 46 + name_length;
  }
  return parts;
}

std::string part(const Bytes& archive, const std::string& name) {
  for (const ZipPart& p : zip_parts(archive)) {
    if (p.name == name) return p.data;
  }
  ADD_FAILURE() << "no part " << name;
  return {};
}

// The order is that of the central directory, which the tests compare as a whole list.
std::vector<std::string> part_names(const Bytes& archive) {
  std::vector<std::string> names;
  for (const ZipPart& p : zip_parts(archive)) names.push_back(p.name);
  return names;
}

Bytes to_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Returns an empty string when python3 is not available, so callers must allow for that. Error
// output is merged into the result, which puts a Python traceback into the failure message.
std::string run_python(const std::string& script, const std::filesystem::path& file) {
  if (!require_program("python3")) return {};
  TempDir dir;
  write_file(dir.file("check.py"), script);
  CommandResult r = run_command(std::string(kSystemPython) + " '" + dir.file("check.py").string() + "' '" + file.string() + "' 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

}  // namespace quira::testing

/*
 * Makes input files for the importer tests by running outside programs and reads the resulting
 * PDFs back, so that the converters are checked against other implementations. The inputs are
 * written to a temporary folder and returned as byte strings; the ZIP and PNG makers share one
 * helper that runs a generated Python script. On the reading side, poppler's tools report text and
 * page sizes, while the content reader picks the drawn text straight from the page stream.
 * Failures of the outside programs are recorded as test failures and the helper still goes on to
 * its result, so a first failure may be followed by others.
 */
#include "convert/import_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include "pdf/error.h"
#include "support/pdf_checks.h"

namespace quira::testing {

namespace {

// The loop variable is an unsigned char because a plain char may be signed, and a byte such as
// 0xC3 would then be formatted as a negative number. Two digits per byte keep the text valid for
// Python's bytes.fromhex: a newline becomes 0a, not a.
std::string hex_of(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Runs the script and returns the bytes it wrote to the file named by argv[1].
std::string bytes_from_python(const std::string& script) {
  require_program("python3");
  TempDir dir;
  write_file(dir.file("make.py"), script);
  const auto result = run_command(fmt::format("python3 '{}' '{}'", dir.file("make.py").string(), dir.file("out").string()));
  // An EXPECT, since gtest's ASSERT macros return without a value and can't be used in a function
  // that returns a string.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return read_file(dir.file("out"));
}

}  // namespace

// Names and data travel as hex, so quotes, newlines and zero bytes in them can't break the Python
// source. The name is decoded to a str, as writestr takes it, while the data stays bytes.
std::string python_zip(const std::vector<ZipMember>& members) {
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
  for (const auto& m : members)
    script += fmt::format("z.writestr(bytes.fromhex('{}').decode('utf-8'), bytes.fromhex('{}'), {})\n",
                          hex_of(m.name), hex_of(m.data), m.deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED");
  // Closing writes the central directory, without which the file is not a readable archive.
  script += "z.close()\n";
  return bytes_from_python(script);
}

// Colour channel c of pixel (x, y) is (7x + 3y + 50c) mod 256, so a test can work out the values
// it expects: pixel (2, 1) is 17, 67, 117. Alpha climbs from 0 at the left edge to 255 at the
// right, and max(w - 1, 1) avoids a division by zero for a width of 1. The zero byte before each
// row is PNG's "no filter" mark. The script is a fmt format string, so a literal brace added to it
// must be doubled.
std::string python_png(int width, int height, bool alpha) {
  return bytes_from_python(fmt::format(R"(import sys, zlib, struct
w, h, alpha = {}, {}, {}
channels = 4 if alpha else 3
rows = b''.join(b'\0' + bytes((x * 7 + y * 3 + c * 50) % 256 if c < 3 else (x * 255 // max(w - 1, 1))
                              for x in range(w) for c in range(channels)) for y in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6 if alpha else 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)",
                                       width, height, alpha ? "True" : "False"));
}

std::string pdftoppm_jpeg(int width, int height) {
  require_program("pdftoppm");
  TempDir dir;
  Document doc = Document::create();
  doc.add_page(width, height);
  save_pdf(doc, dir, "page.pdf");
  // At 72 dpi one point becomes one pixel, which is why the page size can be given in pixels. With
  // -singlefile the output is named page.jpg, with no page number, as the read below expects.
  const auto result = run_command(fmt::format("pdftoppm -r 72 -jpeg -singlefile '{}' '{}'",
                                              dir.file("page.pdf").string(), dir.file("page").string()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return read_file(dir.file("page.jpg"));
}

std::filesystem::path save_checked(const Document& doc, const TempDir& dir, const std::string& name) {
  const auto path = save_pdf(doc, dir, name);
  expect_qpdf_clean(path);
  return path;
}

std::vector<std::string> pdftotext_lines(const std::filesystem::path& pdf) {
  require_program("pdftotext");
  const auto result = run_command(fmt::format("pdftotext -layout '{}' -", pdf.string()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::vector<std::string> lines;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) {
    // Form feeds separate the pages and would otherwise stick to the first line of the next one.
    // They go before the blanks are cut, so that a line holding nothing else counts as empty.
    std::erase(line, '\f');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> pdfinfo_page_sizes(const std::filesystem::path& pdf) {
  require_program("pdfinfo");
  // Giving a page range makes pdfinfo print one size line per page; the high last page stands for
  // "to the end".
  const auto result = run_command(fmt::format("pdfinfo -f 1 -l 100000 '{}'", pdf.string()));
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::vector<std::string> sizes;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(" size: ");
    // The blank in "Page " keeps the "Pages:" count out.
    if (line.rfind("Page ", 0) != 0 || at == std::string::npos) continue;
    // Skips the 7 characters of " size: ", then the padding, and cuts at " pts": "Page    1 size:
    // 612 x 792 pts (letter)" gives "612 x 792".
    std::string size = line.substr(at + 7);
    size = size.substr(size.find_first_not_of(' '));
    sizes.push_back(size.substr(0, size.find(" pts")));
  }
  return sizes;
}

// Reads the content line by line and knows an operator by how its line ends, so it works only for
// content with one operator to a line, and not for PDF streams in general.
std::vector<Drawn> drawn(const Document& doc, std::size_t page) {
  std::istringstream in(content_of(doc, page));
  std::vector<Drawn> out;
  Drawn current;
  for (std::string line; std::getline(in, line);) {
    if (line == "BT") current = Drawn{};
    if (line.ends_with(" Tf")) {
      std::istringstream f(line);
      // The font keeps its slash: "/F1 12 Tf" gives "/F1" and 12.
      f >> current.font >> current.size;
    }
    if (line.ends_with(" Td")) std::istringstream(line) >> current.x >> current.y;
    if (line.ends_with(") Tj")) {
      // Parentheses and backslashes come escaped; octal codes stay as written.
      current.text.clear();
      // Takes off the opening parenthesis and the four characters ") Tj", five in all: "(Hi) Tj"
      // has 7 characters and leaves 2.
      const std::string shown = line.substr(1, line.size() - 5);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        // Steps over the backslash so that the character behind it is copied: a\(b becomes a(b,
        // while \351 stays as four characters.
        if (shown[i] == '\\' && i + 1 < shown.size() && (shown[i + 1] == '(' || shown[i + 1] == ')' || shown[i + 1] == '\\')) ++i;
        current.text += shown[i];
      }
    }
    if (line == "ET") out.push_back(current);
  }
  return out;
}

// Pages count from 0, and an index past the end throws from `at`. The page must have a Contents
// entry, since the result is dereferenced unchecked.
std::string content_of(const Document& doc, std::size_t page) {
  const PdfObject* object = doc.get_object(doc.collect_page_refs().at(page));
  const Bytes bytes = doc.collect_stream_data(*object->get("Contents"));
  return std::string(bytes.begin(), bytes.end());
}

// Catches PdfError alone; any other exception passes through and fails the calling test.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const PdfError& e) {
    return e.what();
  }
  return "(no error)";
}

convert::ImportControl liberation_fallback() {
  convert::ImportControl control;
  text_edit::CidFontSearch search;
  search.dirs = {"/usr/share/fonts/truetype/liberation2"};
  // Without fontconfig the fonts installed on the machine can't change which fallback face is
  // picked.
  search.system.use_fontconfig = false;
  control.fallback_fonts = search;
  return control;
}

}  // namespace quira::testing

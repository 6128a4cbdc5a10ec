// Documents and readers for the export tests: pages built from content
// text with the object model, the parts of a ZIP archive read back, and
// Python run on a file as an outside reader.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace quira::testing {

// /F1 Helvetica, /F2 Helvetica-Bold, /F3 Times-Italic, all WinAnsi.
PdfObject standard_fonts();

struct TestDoc {
  Document doc = Document::create();
  // A page showing `content`, with `resources` (standard_fonts when none).
  ObjectId add_page(const std::string& content, std::optional<PdfObject> resources = std::nullopt,
                    double width = 612, double height = 792);
  void add_link(ObjectId page, std::initializer_list<double> rect, PdfObject uri);
};

// Content that draws each rectangle's outline (x, y, w, h) with `re S`.
std::string ruled_table(const std::vector<double>& xs, const std::vector<double>& ys);

struct ZipPart {
  std::string name;
  std::string data;
  int method = 0;
  std::uint32_t local_offset = 0;
};
// The parts in central-directory order, inflated; fails the test on a
// damaged archive.
std::vector<ZipPart> zip_parts(const Bytes& archive);
std::string part(const Bytes& archive, const std::string& name);
// The part names in central-directory order.
std::vector<std::string> part_names(const Bytes& archive);

Bytes to_bytes(const std::string& text);
// Runs python3 with the script and the file as its argument; the output.
std::string run_python(const std::string& script, const std::filesystem::path& file);

}  // namespace quira::testing

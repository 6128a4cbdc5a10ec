/*
 * Reads saved PDFs back through qpdf and pdftoppm, so tests judge a file by tools other than the
 * application. The constructor runs qpdf once and keeps its JSON; the lookups then walk that tree
 * by way of two helpers that answer null for an absent step, so a chain of lookups needs no checks
 * in between. Streams, checks and rendering each start a program of their own. Paths are put in
 * single quotes for the shell and must not contain one.
 */
#include "session/qpdf_json.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"

namespace quira::app::testing {

using nlohmann::json;
using quira::testing::require_program;
using quira::testing::run_command;

namespace {

// Lives as long as the program, so the helpers can return a reference to it when nothing is found.
const json kNull;

// The member under `key`, null when the value is no object or lacks it.
const json& member(const json& object, const std::string& key) {
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

const json& element(const json& array, std::size_t i) {
  return array.is_array() && i < array.size() ? array[i] : kNull;
}

}  // namespace

QpdfJson::QpdfJson(const std::string& path, bool with_form) {
  EXPECT_TRUE(require_program("qpdf"));
  const std::string keys = with_form ? " --json-key=acroform" : "";
  const auto run = run_command("qpdf --json --json-key=qpdf --json-key=pages" + keys + " '" + path + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // With exceptions off, unreadable output gives a discarded value, which is no object, so later
  // lookups end in null.
  doc_ = json::parse(run.output, nullptr, false);
}

json QpdfJson::object(const std::string& ref) const {
  // The second element of qpdf's array maps keys such as "obj:5 0 R" to objects.
  const json& found = member(element(member(doc_, "qpdf"), 1), "obj:" + ref);
  if (found.contains("stream")) return member(member(found, "stream"), "dict");
  return member(found, "value");
}

std::vector<std::string> QpdfJson::annots(std::size_t page) const {
  std::vector<std::string> out;
  const json& page_ref = member(element(member(doc_, "pages"), page), "object");
  if (!page_ref.is_string()) return out;
  // Must be a copy: object() returns a temporary, and a reference into it would dangle after this
  // statement.
  const json annots = member(object(page_ref.get<std::string>()), "/Annots");
  const json items = annots.is_string() ? object(annots.get<std::string>()) : annots;
  if (items.is_array()) {
    for (const json& item : items) out.push_back(item.get<std::string>());
  }
  return out;
}

json QpdfJson::catalog() const {
  const json& root = member(member(member(element(member(doc_, "qpdf"), 1), "trailer"), "value"), "/Root");
  return root.is_string() ? object(root.get<std::string>()) : kNull;
}

json QpdfJson::acroform() const { return member(doc_, "acroform"); }

std::size_t QpdfJson::page_count() const { return member(doc_, "pages").size(); }

std::vector<double> numbers_of(const json& array) {
  std::vector<double> out;
  if (array.is_array()) {
    for (const json& v : array) out.push_back(v.get<double>());
  }
  return out;
}

std::string text_of(const json& value) {
  if (!value.is_string()) return "<none>";
  const std::string text = value.get<std::string>();
  if (text.rfind("u:", 0) == 0) return text.substr(2);
  if (text.rfind("/", 0) == 0) return text.substr(1);
  return text;
}

// Parsing stops at the first non-digit, so "12 0 R" gives 12; text without a leading number
// throws.
std::uint64_t object_number(const std::string& ref) { return std::stoull(ref); }

std::string stream_data(const std::string& path, std::uint64_t object) {
  const auto run = run_command("qpdf --show-object=" + std::to_string(object) + " --filtered-stream-data '" +
                               path + "' 2>/dev/null");
  EXPECT_EQ(run.exit_code, 0);
  return run.output;
}

void expect_qpdf_check(const std::string& path) {
  EXPECT_TRUE(require_program("qpdf"));
  const auto run = run_command("qpdf --check '" + path + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

RgbPage render_first_page(const std::string& path, const std::string& stem) {
  EXPECT_TRUE(require_program("pdftoppm"));
  const auto run = run_command("pdftoppm -r 36 -f 1 -l 1 -singlefile '" + path + "' '" + stem + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  const std::string ppm = quira::testing::read_file(stem + ".ppm");
  std::istringstream header(ppm);
  std::string magic;
  RgbPage page;
  int max = 0;
  header >> magic >> page.width >> page.height >> max;
  // One whitespace byte separates the header from the pixels: after "P6\n306 396\n255" the
  // position is 14, so the pixels start at 15.
  const auto start = static_cast<std::ptrdiff_t>(header.tellg()) + 1;
  page.pixels.assign(ppm.begin() + start, ppm.end());
  return page;
}

}  // namespace quira::app::testing

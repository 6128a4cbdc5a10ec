/*
 * Builds small PDFs in memory for the text tests, and reads files back through pdftotext, qpdf and
 * mutool so that the app's results can be held against independent readers. Content strings from
 * text_at or line_at go into content_pdf, whose bytes a test can write out and open. On the way
 * back, save_active writes the open document to a path that the reader helpers take. The text they
 * return differs in line breaks and spacing, which folded evens out before a comparison.
 */
#include "session/text_fixtures.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "pdf/document.h"
#include "support/test_support.h"

namespace quira::app::testing {
namespace {

using O = PdfObject;
using quira::testing::require_program;
using quira::testing::run_command;

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Bytes content_pdf(const std::vector<std::string>& page_contents, const std::vector<FormSpec>& forms) {
  Document doc = Document::create();
  const ObjectId font = doc.add_object(O::dict({{"Type", O::name("Font")},
                                                {"Subtype", O::name("Type1")},
                                                {"BaseFont", O::name("Helvetica")},
                                                {"Encoding", O::name("WinAnsiEncoding")}}));
  const PdfObject fonts = O::dict({{"F1", O::reference(font)}});
  Dictionary xobjects;
  for (const auto& [name, content] : forms) {
    // The form has its own Resources with F1, so the strings text_at makes work inside a form as
    // they do on a page. Its BBox is the whole 612 x 792 page, so it clips nothing that lies on
    // the page.
    Dictionary d{{"Type", O::name("XObject")},
                 {"Subtype", O::name("Form")},
                 {"BBox", O::array({O::integer(0), O::integer(0), O::integer(612), O::integer(792)})},
                 {"Resources", O::dict({{"Font", fonts}})}};
    xobjects.set(name, O::reference(doc.add_object(O::stream(std::move(d), bytes_of(content)))));
  }
  // Built once and set on each page. The font and the forms in it are references, so the pages
  // share those objects.
  const PdfObject resources = O::dict({{"Font", fonts}, {"XObject", O::dict(std::move(xobjects))}});
  for (const std::string& content : page_contents) {
    const ObjectId page = doc.add_page(612, 792);
    const ObjectId stream = doc.add_object(O::stream({}, bytes_of(content)));
    // Looked up only after the stream is added, so the pointer is not held across a change to the
    // document's objects.
    Dictionary* dict = doc.get_object_mut(page)->dict_if();
    dict->set("Contents", O::reference(stream));
    dict->set("Resources", resources);
  }
  return doc.to_bytes();
}

Bytes page_without_contents() {
  Document doc = Document::create();
  doc.add_page(500, 400);
  return doc.to_bytes();
}

std::string line_at(double y, const std::string& text) { return text_at(72, y, text); }

std::string text_at(double x, double y, const std::string& text) {
  // The text enters a PDF literal string unescaped: parentheses in it must balance, and a
  // backslash starts an escape.
  return fmt::format("BT /F1 12 Tf {} {} Td ({}) Tj ET\n", x, y, text);
}

std::string two_columns_with_a_broken_word() {
  // Drawn row by row, left then right, so the stream's order mixes the columns; only the x
  // positions, 72 and 320, tell them apart.
  return text_at(72, 700, "An inter-") + text_at(320, 700, "Other column") + text_at(72, 686, "preter runs") +
         text_at(320, 686, "the interpreter") + text_at(72, 672, "the code.") +
         text_at(320, 672, "ends here.");
}

std::string pdftotext(const std::string& path, const std::string& options) {
  // ASSERT_TRUE needs a void function, so a missing program is recorded as a failure and the
  // command still runs.
  EXPECT_TRUE(require_program("pdftotext"));
  return run_command("pdftotext " + options + " '" + path + "' - 2>/dev/null").output;
}

std::vector<BboxWord> pdftotext_words(const std::string& path, int page) {
  const std::string html = pdftotext(path, page > 0 ? fmt::format("-bbox -f {} -l {}", page, page) : "-bbox");
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<BboxWord> out;
  // The matches point into html, so it has to be a named string that outlives the loop.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    out.push_back({m[5], std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return out;
}

void expect_qpdf_clean(const std::string& path) {
  ASSERT_TRUE(require_program("qpdf"));
  const auto result = run_command("qpdf --check '" + path + "' 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output.find("WARNING"), std::string::npos) << result.output;
}

std::string mutool_text(const std::string& path) {
  EXPECT_TRUE(require_program("mutool"));
  // mutool writes its own warnings to the same stream.
  std::istringstream lines(run_command("mutool draw -q -F txt -o - '" + path + "' 2>/dev/null").output);
  std::string out;
  // Each kept line gets its line end back, the last one too.
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("warning:")) out += line + "\n";
  return out;
}

Bytes active_bytes(AppState& state) {
  auto doc = lock_or_recover(*state.doc);
  // The lock is held while the document is written out; with none open the result is empty.
  return doc->has_value() ? (*doc)->to_plain_bytes() : Bytes{};
}

std::string save_active(AppState& state, const std::string& path) {
  const Bytes bytes = active_bytes(state);
  quira::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

std::string folded(const std::string& text) {
  std::string out;
  std::istringstream words(text);
  // Form feeds count as white space, so pdftotext's page breaks vanish too: "a\n\f b " becomes "a
  // b".
  for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace quira::app::testing

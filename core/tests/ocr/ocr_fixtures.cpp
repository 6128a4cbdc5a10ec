/*
 * Makes the inputs of the OCR tests and reads their results back. Text pages are built with
 * add_text_page and turned into pictures by scanned_copy, and FakeOcrEngine can take the place of
 * a real engine and record what it is given. Saved files are read back through pdftotext, as words
 * with boxes or as plain text, and squeeze_blanks and char_error_rate help compare that text with
 * what was put in.
 */
#include "ocr/ocr_fixtures.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "content/image_embed.h"
#include "content/image_file.h"
#include "render/page_render.h"
#include "support/test_support.h"

namespace quira::testing {

// Const calls may come from several threads, so the mutex guards the list of images. The size and
// resolution are ignored.
std::vector<ocr::OcrTextRegion> FakeOcrEngine::recognize(ByteView png, std::uint32_t, std::uint32_t,
                                                         std::uint32_t) const {
  std::lock_guard lock(mutex_);
  images_.emplace_back(png.begin(), png.end());
  return words_;
}

// Returns a copy made under the lock, so the caller's list stays stable while recognition goes on.
std::vector<Bytes> FakeOcrEngine::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

ocr::OcrTextRegion word(std::string text, double x, double y, double width, double height) {
  return {std::move(text), x, y, width, height, 0.9};
}

ObjectId add_text_page(Document& doc, const std::vector<std::string>& lines, double width, double height) {
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")},
                                                        {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
  // TL sets the step that T* moves down. On a page 792 high the first baseline is at 720 and the
  // second at 702.
  std::string content = fmt::format("BT /F1 12 Tf 18 TL 72 {} Td\n", height - 72);
  // Lines go into the string unescaped, so they must not hold backslashes or unbalanced
  // parentheses, and their bytes are read as WinAnsi.
  for (const auto& line : lines) content += "(" + line + ") Tj T*\n";
  content += "ET\n";
  const ObjectId page = doc.add_page(width, height);
  const ObjectId stream = doc.add_object(PdfObject::stream({}, Bytes(content.begin(), content.end())));
  // Fetched after the last object is added, so nothing is inserted while this reference is in use.
  Dictionary& dict = *doc.get_object_mut(page)->dict_if();
  dict.set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  dict.set("Contents", PdfObject::reference(stream));
  return page;
}

Document scanned_copy(const Document& source, double dpi) {
  Document scan = Document::create();
  for (std::size_t i = 0; i < source.page_count(); ++i) {
    RenderOptions options;
    options.dpi = dpi;
    const RenderResult render = renderer::render_page(source, i, options);
    images::Image image;
    image.width = render.width;
    image.height = render.height;
    image.kind = images::ImageKind::Rgb;
    image.data.reserve(std::size_t{render.width} * render.height * 3);
    // The renderer gives four bytes per pixel; the first three are kept and the fourth is dropped.
    for (std::size_t p = 0; p < render.pixels.size(); p += 4)
      image.data.insert(image.data.end(), render.pixels.begin() + p, render.pixels.begin() + p + 3);
    const page::PageInfo info = source.page_info(i);
    scan.add_page(info.width, info.height);
    const ObjectId id = images::embed_image(scan, image);
    // Index i is valid in the copy because each round adds exactly one page before drawing on it.
    images::place_image(scan, i, id, {0, 0, info.width, info.height}, render.width, render.height);
  }
  return scan;
}

namespace {

std::string html_text(std::string text) {
  // The ampersand comes last: decoded first, &amp;lt; would turn into &lt; and then wrongly into
  // <.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (auto [from, to] : entities)
    for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, std::strlen(from), to);
  return text;
}

}  // namespace

// Without pdftotext the list is empty. A failed run is reported, but its output is still parsed.
std::vector<PdfWord> pdftotext_words(const std::filesystem::path& pdf, int page) {
  if (!require_program("pdftotext")) return {};
  const auto run = run_command("pdftotext -enc UTF-8 -cropbox -bbox -f " + std::to_string(page) + " -l " +
                               std::to_string(page) + " '" + pdf.string() + "' -");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  static const std::regex kWord(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), kWord), end; it != end; ++it) {
    const auto& m = *it;
    words.push_back({html_text(m[5]), std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])});
  }
  return words;
}

std::string pdftotext_text(const std::filesystem::path& pdf) {
  if (!require_program("pdftotext")) return {};
  const auto run = run_command("pdftotext -enc UTF-8 '" + pdf.string() + "' -");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run.output;
}

// Keeps two rows of the distance table; row[j] is the distance from the reference bytes handled so
// far to the first j bytes read. "abcd" read as "abxd" gives 1 / 4 = 0.25. The rate can exceed 1
// when much more was read than expected, and an empty reference gives 0 whatever was read.
double char_error_rate(const std::string& reference, const std::string& read) {
  std::vector<std::size_t> row(read.size() + 1), next(read.size() + 1);
  for (std::size_t j = 0; j <= read.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    next[0] = i;
    for (std::size_t j = 1; j <= read.size(); ++j) {
      const std::size_t substitute = row[j - 1] + (reference[i - 1] == read[j - 1] ? 0 : 1);
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, substitute});
    }
    // The finished row becomes the previous one, so after the loop the result is in `row`.
    row.swap(next);
  }
  return reference.empty() ? 0.0 : static_cast<double>(row[read.size()]) / reference.size();
}

std::string squeeze_blanks(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
    if (blank) {
      // Blanks at the start add nothing, and a run adds one space, so at most one is left to trim
      // at the end.
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace quira::testing

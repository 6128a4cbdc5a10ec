// Page operations checked by outside readers: every written file passes
// qpdf --check; pdftotext shows the page order, mutool pages the boxes and
// rotation, qpdf's JSON the outline and page labels.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>

#include "pages/outline.h"
#include "pages/page_labels.h"
#include "pages/page_ops.h"
#include "pages/pages_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::expect_qpdf_clean;
using testing::make_paged_doc;
using testing::require_program;
using testing::run_command;

// Wraps the path in single quotes so that the shell takes it as one word, spaces included. The
// path itself must not contain a single quote.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The words pdftotext finds on each page.
std::vector<std::string> pdftotext_pages(const std::filesystem::path& file) {
  // The dash sends the text to standard output, and 2>&1 adds error messages to it, so a failed
  // run shows its reason in the message below.
  auto r = run_command("pdftotext -q " + quoted(file) + " - 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::string> pages;
  std::istringstream in(r.output);
  std::string page;
  // pdftotext ends each page with a form feed, so three pages give three pieces and no fourth
  // after the last one. A page without text still counts, as an empty string.
  while (std::getline(in, page, '\f')) {
    std::istringstream words(page);
    // Joining the words with single spaces drops the line breaks and padding pdftotext adds, so a
    // test can compare plain words.
    std::string word, all;
    while (words >> word) all += (all.empty() ? "" : " ") + word;
    pages.push_back(all);
  }
  return pages;
}

// Returns the part of qpdf's JSON report under one top-level key. Warnings go to /dev/null because
// a line of them mixed into the output would make the parse throw.
nlohmann::json qpdf_json(const std::filesystem::path& file, const std::string& key) {
  auto r = run_command("qpdf --json --json-key=" + key + " " + quoted(file) + " 2>/dev/null");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return nlohmann::json::parse(r.output)[key];
}

// Writes the document and reads it back, which gives an independent copy in the state a reader of
// the file would see. Tests use it to edit a copy while the original stays usable for the next
// case.
Document reopened(const Document& doc) {
  Bytes bytes = doc.to_bytes();
  return Document::from_bytes(bytes);
}

TEST(PagesOracle, ReorderInsertAndMergeShowTheirPageOrder) {
  if (!require_program("qpdf") || !require_program("pdftotext")) return;
  testing::TempDir dir;
  // The second document keeps its resources and page size on the tree node, so its pages show
  // their words in another file only if those entries come along with them.
  auto a = make_paged_doc({"alpha", "beta", "gamma"});
  auto b = make_paged_doc({"delta", "epsilon"}, /*inherit=*/true);

  // Each number names the old page for that new position: 2, 0, 1 gives gamma, alpha, beta.
  Document reordered = page::reorder_pages(a.doc, {2, 0, 1});
  expect_qpdf_clean(reordered, dir.file("reordered.pdf"));
  EXPECT_EQ(pdftotext_pages(dir.file("reordered.pdf")), (std::vector<std::string>{"gamma", "alpha", "beta"}));

  Document inserted = reopened(a.doc);
  // Inserts before old page 1 and keeps the order of the list, so 1, 0 puts epsilon and then delta
  // between alpha and beta.
  page::insert_pages_from(inserted, 1, b.doc, {1, 0});
  expect_qpdf_clean(inserted, dir.file("inserted.pdf"));
  EXPECT_EQ(pdftotext_pages(dir.file("inserted.pdf")),
            (std::vector<std::string>{"alpha", "epsilon", "delta", "beta", "gamma"}));

  Document merged = reopened(a.doc);
  page::merge_from(merged, reopened(b.doc));
  expect_qpdf_clean(merged, dir.file("merged.pdf"));
  EXPECT_EQ(pdftotext_pages(dir.file("merged.pdf")),
            (std::vector<std::string>{"alpha", "beta", "gamma", "delta", "epsilon"}));

  // Five pages in twos make parts of 2, 2 and 1; the short last part is the one checked.
  auto parts = page::split_every(merged, 2);
  ASSERT_EQ(parts.size(), 3u);
  expect_qpdf_clean(parts[2], dir.file("part3.pdf"));
  EXPECT_EQ(pdftotext_pages(dir.file("part3.pdf")), (std::vector<std::string>{"epsilon"}));
}

// Boxes and rotation as `mutool pages` prints them, one record per page.
struct MutoolPage {
  // Both boxes start as zeros, so a box that mutool does not print shows up as a mismatch instead
  // of as leftover data.
  std::array<double, 4> media{}, crop{};
  long rotate = 0;
};

std::vector<MutoolPage> mutool_pages(const std::filesystem::path& file) {
  auto r = run_command("mutool pages " + quoted(file) + " 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<MutoolPage> pages;
  // The four numbers are captured as left, bottom, right, top, the order of a PDF box array, so
  // groups 2 to 5 go straight to elements 0 to 3.
  const std::regex box(R"re(<(MediaBox|CropBox) l="([-\d.]+)" b="([-\d.]+)" r="([-\d.]+)" t="([-\d.]+)")re");
  const std::regex rotate(R"re(<Rotate v="(-?\d+)")re");
  std::istringstream in(r.output);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    // Lines ahead of the first page element have no record to fill, and back() on an empty vector
    // is undefined.
    if (pages.empty()) continue;
    if (std::regex_search(line, m, box)) {
      auto& target = m[1] == "MediaBox" ? pages.back().media : pages.back().crop;
      for (int i = 0; i < 4; ++i) target[i] = std::stod(m[i + 2]);
    }
    // A page without a Rotate line keeps the default of 0.
    if (std::regex_search(line, m, rotate)) pages.back().rotate = std::stol(m[1]);
  }
  return pages;
}

TEST(PagesOracle, MutoolAgreesWithBoxesAndRotation) {
  if (!require_program("mutool") || !require_program("qpdf")) return;
  testing::TempDir dir;
  auto p = make_paged_doc({"one", "two", "three"}, /*inherit=*/true);
  const ObjectId tree = p.doc.pages_dict().first;
  // Rotate and CropBox on the tree node apply to all three pages; page 1 then overrides the two
  // boxes but still inherits the rotation.
  testing::set_page_entry(p.doc, tree, "Rotate", O::integer(90));
  testing::set_page_entry(p.doc, tree, "CropBox", O::array({O::integer(10), O::integer(20), O::integer(400), O::integer(700)}));
  testing::set_page_entry(p.doc, p.pages[1], "MediaBox", O::array({O::integer(0), O::integer(0), O::integer(300), O::integer(500)}));
  testing::set_page_entry(p.doc, p.pages[1], "CropBox", O::array({O::integer(5), O::integer(5), O::integer(200), O::integer(400)}));
  page::rotate_page(p.doc, 0, 90);
  page::rotate_page(p.doc, 2, -90);
  // Extracting all three pages builds a new document, so the inherited values have to survive the
  // move away from the old tree node.
  Document out = page::extract_pages(p.doc, {0, 1, 2});
  expect_qpdf_clean(out, dir.file("boxes.pdf"));
  auto seen = mutool_pages(dir.file("boxes.pdf"));
  ASSERT_EQ(seen.size(), 3u);
  // Turns add to the inherited 90: page 0 gets 90 + 90 = 180, page 1 is left at 90, and page 2
  // gets 90 - 90 = 0.
  const std::vector<long> rotations = {180, 90, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    auto ours = out.page_info(i);
    // The object model is held to fixed numbers first and mutool to the object model after that,
    // so the two cannot pass by agreeing on a wrong value.
    EXPECT_EQ(ours.normalized_rotation(), rotations[i]) << i;
    EXPECT_EQ(seen[i].rotate, ours.normalized_rotation()) << i;
    EXPECT_EQ(seen[i].media, ours.media_box) << i;
    ASSERT_TRUE(ours.crop_box);
    EXPECT_EQ(seen[i].crop, *ours.crop_box) << i;
  }
}

TEST(PagesOracle, ExtractedPageCarriesNothingOfAnUnselectedLinkTarget) {
  if (!require_program("qpdf")) return;
  testing::TempDir dir;
  auto p = make_paged_doc({"visible", "SECRETMARKER"});
  // The link's destination refers to the second page. A copy that followed every reference from
  // the first page would pull in that page and its content stream.
  testing::add_annotation(p.doc, p.pages[0],
                          {{"Subtype", O::name("Link")},
                           {"Rect", O::array({O::integer(0), O::integer(0), O::integer(50), O::integer(50)})},
                           {"Dest", O::array({O::reference(p.pages[1]), O::name("Fit")})}});
  Document source = reopened(p.doc);
  Document out = page::extract_pages(source, {0});
  for (const auto& [id, object] : out.objects()) {
    if (object.stream_if()) {
      EXPECT_EQ(as_chars(out.decompress_stream(object)).find("SECRETMARKER"), std::string_view::npos) << id.id;
    }
  }
  expect_qpdf_clean(out, dir.file("extract.pdf"));
  // qpdf's own decoding of every stream, uncompressed.
  auto r = run_command("qpdf --qdf --object-streams=disable " + quoted(dir.file("extract.pdf")) + " " +
                       quoted(dir.file("extract-qdf.pdf")));
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The qdf form stores streams uncompressed and, with object streams disabled, every object as
  // plain text, so a byte search of the file is enough.
  EXPECT_EQ(testing::read_file(dir.file("extract-qdf.pdf")).find("SECRETMARKER"), std::string::npos);
  // Finding the kept page's word shows that the search can see page text at all; without it the
  // check above could pass on unreadable data.
  EXPECT_NE(testing::read_file(dir.file("extract-qdf.pdf")).find("visible"), std::string::npos);
}

TEST(PagesOracle, QpdfReadsOutlineTitlesAndTargets) {
  if (!require_program("qpdf")) return;
  testing::TempDir dir;
  auto p = make_paged_doc({"a", "b", "c"});
  // Pages count from 0 here and from 1 in qpdf's report, so 1 and 2 are expected as 2 and 3. The
  // first title fits PDF's single-byte text encoding, the second needs Unicode. The chapter is
  // closed, its child open.
  bookmarks::Bookmark chapter{"Résumé", 1, {{"目次", 2, {}, 0.0, true}}, 0.0, false};
  bookmarks::set_bookmarks(p.doc, {chapter});
  // Adds to the outline set just before instead of replacing it, at the top level and after the
  // chapter, hence two entries.
  bookmarks::add_bookmark(p.doc, {"Plain", 0, {}, 0.0, true});
  expect_qpdf_clean(p.doc, dir.file("outline.pdf"));
  auto outlines = qpdf_json(dir.file("outline.pdf"), "outlines");
  ASSERT_EQ(outlines.size(), 2u) << outlines.dump();
  EXPECT_EQ(outlines[0]["title"], "Résumé");
  EXPECT_EQ(outlines[0]["destpageposfrom1"], 2);
  EXPECT_EQ(outlines[0]["open"], false);
  ASSERT_EQ(outlines[0]["kids"].size(), 1u);
  EXPECT_EQ(outlines[0]["kids"][0]["title"], "目次");
  EXPECT_EQ(outlines[0]["kids"][0]["destpageposfrom1"], 3);
  EXPECT_EQ(outlines[1]["title"], "Plain");
  EXPECT_EQ(outlines[1]["destpageposfrom1"], 1);
}

TEST(PagesOracle, QpdfReadsPageLabels) {
  if (!require_program("qpdf")) return;
  testing::TempDir dir;
  auto p = make_paged_doc({"a", "b"});
  page::set_page_labels(p.doc, 1, "r");
  expect_qpdf_clean(p.doc, dir.file("labels.pdf"));
  auto labels = qpdf_json(dir.file("labels.pdf"), "pagelabels");
  ASSERT_EQ(labels.size(), 1u) << labels.dump();
  // One range starting at page index 0 labels both pages, in lowercase roman numerals from 1.
  EXPECT_EQ(labels[0]["index"], 0);
  EXPECT_EQ(labels[0]["label"]["/S"], "/r");
  EXPECT_EQ(labels[0]["label"]["/St"], 1);
}

}  // namespace
}  // namespace quira

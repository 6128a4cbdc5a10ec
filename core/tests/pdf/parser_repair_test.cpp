/*
 * Checks how a PDF is read when its cross-reference data is missing or damaged, and which error
 * comes out when nothing can be saved. The tests build a file in memory, mostly with PdfBuilder,
 * damage one part of it and parse the bytes through read_pdf, read_error or Document. Building
 * order matters, since tables and startxref need the offsets of objects already written. Marker
 * strings such as "(old)" and "(new)", or objects that no table lists, then show which route
 * supplied a value.
 */
#include <gtest/gtest.h>

#include "pdf/parser.h"
#include "pdf/parser_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::PdfBuilder;
using testing::add_basic_objects;
using testing::kBasicTrailer;
using testing::find;
using testing::read_pdf;

// Returns a copy of the error that parsing throws. If parsing succeeds, the test is marked as
// failed but goes on, and the caller gets an error reading "none" to compare.
PdfError read_error(const std::string& bytes) {
  Parser parser(as_bytes(bytes));
  try {
    parser.parse();
  } catch (const PdfError& e) {
    return e;
  }
  ADD_FAILURE() << "read did not fail";
  return PdfError::other("none");
}

// The function is given the position of the space in " obj" and must find the two numbers that end
// just before it, plus the offset where the first one begins.
TEST(ObjIdBefore, ReadsNumberAndGeneration) {
  struct Case {
    std::string text;
    std::optional<ObjectId> id;
    std::size_t start = 0;
  };
  // A number must start the text or follow white space, so "x12" is refused. A generation may be
  // at most 65535, and 99999999999999999999 does not fit in 64 bits. A tab or several spaces may
  // part the two numbers, but in "12 0\n obj" the byte before the match is a line break instead of
  // a digit.
  const Case cases[] = {
      {"12 0 obj", ObjectId{12, 0}, 0},
      {"x\n12\t0 obj", ObjectId{12, 0}, 2},
      {"\r7  3 obj", ObjectId{7, 3}, 1},
      {" 5 65535 obj", ObjectId{5, 65535}, 1},
      {" 5 65536 obj", std::nullopt},
      {"12 0\n obj", std::nullopt},
      {"x12 0 obj", std::nullopt},
      {"12 x obj", std::nullopt},
      {" 0 obj", std::nullopt},
      {" 99999999999999999999 0 obj", std::nullopt},
  };
  for (const auto& c : cases) {
    std::size_t match = c.text.rfind(" obj");
    auto found = Parser::extract_obj_id_before(reinterpret_cast<const std::uint8_t*>(c.text.data()),
                                               c.text.size(), match);
    ASSERT_EQ(found.has_value(), c.id.has_value()) << c.text;
    if (found) {
      EXPECT_EQ(found->first, *c.id) << c.text;
      EXPECT_EQ(found->second, c.start) << c.text;
    }
  }
  // No space before "obj": the search never matches it.
  PdfBuilder pdf;
  pdf.raw("12 0obj (a)\n");
  pdf.raw("trailer << /Root 12 0 R >>\n");
  EXPECT_EQ(read_error(pdf.bytes()).message(), "Invalid or corrupted PDF structure: No objects found during repair");
}

TEST(Repair, DamagedStartxrefUsesTableAndItsPrevChain) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(5, "(old)");
  std::size_t first = pdf.table(pdf.entries({1, 2, 3, 5}), kBasicTrailer);
  pdf.object(6, "(six)");
  pdf.table(pdf.entries({6}), fmt::format("<< /Root 1 0 R /Size 10 /Prev {} >>", first));
  // Offset 999999 lies past the end of this small file, so the newest table has to be found by
  // searching. Object 5 is listed only in the older table and shows that /Prev is still followed
  // from there.
  pdf.raw("startxref\n999999\n%%EOF\n");
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {5, 0}), O::string("old"));
  EXPECT_EQ(*find(parsed, {6, 0}), O::string("six"));
  EXPECT_TRUE(parsed.trailer.get("Prev")) << "the newest table's trailer";
}

TEST(Repair, GarbageAfterLastStartxrefRepairs) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3}), kBasicTrailer);
  pdf.startxref(xref);
  pdf.object(7, "(after the table)");
  // The last startxref has no number after it, so the good one before it does not save the normal
  // path. Object 7 is in no table, and finding it proves that repair ran.
  pdf.raw("startxref\nabc\n");
  auto parsed = read_pdf(pdf);
  // Repair settles on the table and lists objects written after it.
  EXPECT_TRUE(find(parsed, {7, 0}));
  EXPECT_TRUE(find(parsed, {1, 0}));
}

TEST(Repair, StartxrefFarFromTheEndRepairs) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3}), kBasicTrailer);
  pdf.startxref(xref);
  pdf.object(8, "(unlisted)");
  // More than 70000 bytes of comment push startxref out of the stretch near the end where it is
  // looked for.
  pdf.raw("%" + std::string(70000, 'x') + "\n");
  auto parsed = read_pdf(pdf);
  EXPECT_TRUE(find(parsed, {8, 0})) << "only the repair path finds object 8";

  PdfBuilder near;
  add_basic_objects(near);
  std::size_t at = near.table(near.entries({1, 2, 3}), kBasicTrailer);
  near.object(8, "(unlisted)");
  near.startxref(at);
  EXPECT_FALSE(find(read_pdf(near), {8, 0}));
}

TEST(Repair, PrefersTheNewestRevisionThatReads) {
  // Two revisions; the last startxref is damaged. The newer table wins.
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(5, "(old)");
  std::size_t first = pdf.table(pdf.entries({1, 2, 3, 5}), kBasicTrailer);
  pdf.startxref(first);
  pdf.object(5, "(new)");
  pdf.table(pdf.entries({5}), fmt::format("<< /Root 1 0 R /Size 10 /Prev {} >>", first));
  pdf.raw("startxref\n12x\n%%EOF\n");
  EXPECT_EQ(*find(read_pdf(pdf), {5, 0}), O::string("new"));

  // An update whose table is damaged: its objects follow the last table
  // that reads, so they still win.
  PdfBuilder cut;
  add_basic_objects(cut);
  cut.object(5, "(old)");
  std::size_t table = cut.table(cut.entries({1, 2, 3, 5}), kBasicTrailer);
  cut.startxref(table);
  cut.object(5, "(newer, its table lost)");
  // raw returns the offset where the cut table begins, so startxref names a real place whose table
  // ends inside its first entry.
  cut.startxref(cut.raw("xref\n0 1\n00000"));
  EXPECT_EQ(*find(read_pdf(cut), {5, 0}), O::string("newer, its table lost"));
}

TEST(Repair, ObjectsAndTrailerWithoutAnyTable) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(4, "(first copy)");
  // This trailer names object 3 as the root and the later one names object 1; /Marker shows that
  // the last trailer is kept. The two copies of object 4 count once, which gives 4 objects in
  // total.
  pdf.raw("trailer << /Root 3 0 R >>\n");
  pdf.object(4, "(second copy)");
  pdf.raw("trailer << /Root 1 0 R /Marker true >>\n");
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {4, 0}), O::string("second copy"));
  EXPECT_TRUE(parsed.trailer.get("Marker"));
  EXPECT_EQ(parsed.objects.size(), 4u);
}

TEST(Repair, FailsWhenNothingUsableIsFound) {
  // A missing trailer is reported ahead of missing objects: the second file lacks both, yet its
  // message names the trailer. Without a header the kind is InvalidHeader, but a single object is
  // enough to change the error to the one about a missing catalog.
  EXPECT_EQ(read_error("%PDF-1.7\ntrailer << /Root 1 0 R >>\n").message(),
            "Invalid or corrupted PDF structure: No objects found during repair");
  EXPECT_EQ(read_error("%PDF-1.7\n").message(),
            "Invalid or corrupted PDF structure: Could not find trailer dictionary during repair");
  EXPECT_EQ(read_error("no header at all").kind(), PdfError::Kind::InvalidHeader);
  EXPECT_EQ(read_error("no header\n1 0 obj 1 endobj").message(),
            "Invalid or corrupted PDF structure: No %PDF- header, and no catalog or page tree among the objects "
            "found");
}

TEST(Repair, FileCutBeforeItsTrailerStillOpens) {
  // Objects but no trailer and no cross-reference stream: the catalog is
  // searched for among the objects.
  PdfBuilder cut;
  testing::add_basic_objects(cut);
  cut.raw("4 0 obj\n<< /Length 900 >>\nstream\nthe file ends in th");
  auto doc = Document::from_bytes(cut.view());
  EXPECT_EQ(doc.root(), (ObjectId{1, 0}));
  EXPECT_EQ(doc.page_count(), 1u);
  try {
    Document::from_bytes(as_bytes("%PDF-1.7\n1 0 obj << >> endobj\n"));
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(),
              "Invalid or corrupted PDF structure: Missing /Root in trailer and no catalog object found");
  }

  // A cross-reference stream whose data is damaged still names the root.
  PdfBuilder damaged;
  damaged.object(1, "<< /Type /Pages /Kids [] /Count 0 >>");
  damaged.object(2, "<< /Type /Catalog /Pages 1 0 R >>");
  damaged.object(3, "<< /Type /Catalog /Pages 1 0 R /Marker true >>");
  // A search among the objects could settle on either catalog, 2 or 3. Root 3 is named by this
  // dictionary, which stays readable although "garbage" does not decode and yields no entries.
  std::size_t at = damaged.stream(4, "/Type /XRef /W [1 2 1] /Size 5 /Root 3 0 R /Filter /FlateDecode", "garbage");
  damaged.startxref(at);
  auto parsed = read_pdf(damaged);
  EXPECT_EQ(parsed.trailer.get("Root")->as_reference(), (ObjectId{3, 0}));
  EXPECT_FALSE(parsed.trailer.contains("W"));
  EXPECT_EQ(Document::from_parsed(std::move(parsed)).root(), (ObjectId{3, 0}));
}

TEST(Repair, ReadsNewestXrefStreamWithItsPrevChain) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(5, "(old)");
  std::size_t first = pdf.xref_stream(10, pdf.entries({1, 2, 3, 5}), "/Root 1 0 R");
  pdf.startxref(first);
  pdf.object(5, "(new)");
  pdf.object(6, "(six)");
  pdf.xref_stream(11, pdf.entries({5, 6}), fmt::format("/Root 1 0 R /Prev {}", first));
  pdf.raw("startxref\n-1\n%%EOF\n");
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {5, 0}), O::string("new"));
  EXPECT_TRUE(find(parsed, {6, 0}));
  EXPECT_EQ(parsed.trailer.get("Prev")->as_i64(), static_cast<std::int64_t>(first));
}

TEST(Repair, ObjectScanAddsOnlyWhatIsMissing) {
  PdfBuilder pdf;
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R >>");
  std::size_t listed = pdf.object(4, "(listed copy)");
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(4, "(later copy)");
  // Object 1 is left out, which makes the catalog unresolvable and starts the scan. The table
  // holds the saved offset of the first copy of object 4, and the scan must not replace that copy
  // with the later one.
  std::size_t xref = pdf.table({{2, pdf.offset(2)}, {3, pdf.offset(3)}, {4, listed}}, kBasicTrailer);
  pdf.startxref(xref);
  auto parsed = read_pdf(pdf);
  EXPECT_TRUE(find(parsed, {1, 0})) << "the catalog comes from the scan";
  EXPECT_EQ(*find(parsed, {4, 0}), O::string("listed copy"));
}

TEST(Repair, DamagedOffsetsStillOpenTheDocument) {
  // Every offset in the table is off by three bytes.
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(4, "(four)");
  std::vector<testing::TableEntry> entries = pdf.entries({1, 2, 3, 4});
  for (auto& e : entries) e.offset += 3;
  std::size_t xref = pdf.table(entries, kBasicTrailer);
  pdf.startxref(xref);
  auto doc = Document::from_bytes(pdf.view());
  EXPECT_EQ(doc.page_count(), 1u);
  EXPECT_TRUE(doc.get_object({4, 0}));
}

TEST(Repair, LostCatalogIsMadeOverTheSurvivingPageTree) {
  // Cut short inside the catalog, the last object written: the page tree
  // root is the /Pages node no other node lists, the one with the most
  // pages when several are left (an unused subtree stays out).
  PdfBuilder pdf;
  pdf.object(2, "<< /Type /Pages /Kids [5 0 R 3 0 R] /Count 2 >>");
  pdf.object(5, "<< /Type /Pages /Parent 2 0 R /Kids [6 0 R] /Count 1 >>");
  pdf.object(6, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>");
  pdf.stream(4, "", "BT (kept) Tj ET");
  pdf.object(8, "<< /Type /Pages /Kids [9 0 R] /Count 1 >>");
  pdf.object(9, "<< /Type /Page /Parent 8 0 R /MediaBox [0 0 100 100] >>");
  // The dictionary is never closed, so no catalog can be read from object 1. The candidates are
  // then 2 with two pages and 8 with one; 5 is listed by 2 and drops out.
  pdf.raw("1 0 obj\n<< /Type /Cat");
  testing::WarningCapture warnings;
  Document doc = Document::from_bytes(pdf.view());
  // The highest object number in use is 9, so the new catalog becomes 10 and next_id moves to 11.
  EXPECT_EQ(doc.root(), (ObjectId{10, 0}));
  EXPECT_EQ(doc.next_id, 11u);
  EXPECT_EQ(doc.trailer.get("Root")->as_reference(), doc.root());
  EXPECT_EQ(doc.pages_dict().first, (ObjectId{2, 0}));
  EXPECT_EQ(doc.page_count(), 2u);
  EXPECT_EQ(doc.extract_text(1), "kept");
  EXPECT_TRUE(warnings.contains("No catalog object found; made 10 0 obj over the page tree 2 0 R"));

  // What it saves is a sound file.
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("mended.pdf"), std::string(as_chars(doc.to_bytes())));
  auto check = testing::run_command("qpdf --check '" + dir.file("mended.pdf").string() + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

}  // namespace
}  // namespace quira

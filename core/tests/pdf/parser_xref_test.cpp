/*
 * Checks how cross-reference tables and streams are read, how their sections combine, and how
 * limits and first-page reading behave. Most tests write objects with PdfBuilder, list them in one
 * or more sections and see which objects read_pdf returns; an object left out of the list or
 * pointed at wrongly shows which rule was applied. Tests of a single section call
 * parse_xref_section directly, passing a visited set that already holds the section's own offset.
 * WarningCapture has to exist before the read whose messages it checks.
 */
#include <gtest/gtest.h>

#include "pdf/parser.h"
#include "pdf/parser_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::PdfBuilder;
using testing::TableEntry;
using testing::add_basic_objects;
using testing::kBasicTrailer;
using testing::find;
using testing::read_pdf;

// A sound file with objects 1 to 4, all of them in one table.
PdfBuilder classic_file() {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(4, "(four)");
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3, 4}), kBasicTrailer);
  pdf.startxref(xref);
  return pdf;
}

TEST(ParserHeader, FindsMarkerInFirst4096Bytes) {
  // The five bytes of "%PDF-" must lie wholly within the first 4096: starting at 4091 they end
  // exactly at the limit, while at 4092 the last byte falls outside. After the header, pos has
  // moved by 8, the length of "%PDF-1.4", and stands before the line break.
  for (std::size_t junk : {0, 4091, 4092}) {
    std::string bytes = std::string(junk, ' ') + "%PDF-1.4\r\nrest";
    Parser parser(as_bytes(bytes));
    if (junk <= 4091) {
      EXPECT_EQ(parser.parse_header(), "1.4");
      EXPECT_EQ(parser.pos, junk + 8);
    } else {
      EXPECT_THROW(parser.parse_header(), PdfError);
    }
  }
  Parser short_file(as_bytes("%PDF"));
  try {
    short_file.parse_header();
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidHeader);
  }
  Parser to_end(as_bytes("%PDF-2.0"));
  EXPECT_EQ(to_end.parse_header(), "2.0");
}

TEST(ParserXref, ReadsClassicFile) {
  auto pdf = classic_file();
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(parsed.version, "1.7");
  EXPECT_EQ(parsed.objects.size(), 4u);
  EXPECT_EQ(*find(parsed, {4, 0}), O::string("four"));
  EXPECT_EQ(parsed.trailer.get("Root")->as_reference(), (ObjectId{1, 0}));
  EXPECT_FALSE(parsed.linearization);

  auto doc = Document::from_bytes(pdf.view());
  EXPECT_EQ(doc.root(), (ObjectId{1, 0}));
  EXPECT_EQ(doc.page_count(), 1u);
  EXPECT_EQ(doc.next_id, 5u);
}

TEST(ParserXref, AcceptsLooseTableLayout) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(4, "(four)");
  // The entries ignore the usual 20-byte rows: extra leading zeros, short generations, and line
  // breaks that are missing or in odd places. They can only be read number by number, not by a
  // fixed row size.
  std::size_t xref = pdf.raw(
      fmt::format("xref\n0 5\n0 65535 f 000000000000{} 0 n {} 00000 n\r\n{} 0 n\n {} 0 x\ntrailer {}\n",
                  pdf.offset(1), pdf.offset(2), pdf.offset(3), pdf.offset(4), kBasicTrailer));
  pdf.startxref(xref);
  auto parsed = read_pdf(pdf);
  EXPECT_TRUE(find(parsed, {1, 0}));
  EXPECT_TRUE(find(parsed, {3, 0}));
  EXPECT_FALSE(find(parsed, {4, 0})) << "type byte x marks a free entry";
}

TEST(ParserXref, NewerSectionWinsAndPrevLoopsEnd) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(5, "(old)");
  std::size_t first = pdf.table(pdf.entries({1, 2, 3, 5}), kBasicTrailer);
  pdf.object(5, "(new)");
  std::size_t second = pdf.table(pdf.entries({5}), fmt::format("<< /Root 1 0 R /Size 10 /Prev {} >>", first));
  pdf.startxref(second);
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {5, 0}), O::string("new"));
  EXPECT_TRUE(find(parsed, {1, 0}));

  // Two sections that name each other are each read once.
  PdfBuilder looped;
  add_basic_objects(looped);
  // The offset of the second table is not known yet, so ten zeros hold its place. They are later
  // replaced by ten digits, which leaves every other offset in the file unchanged.
  std::size_t a = looped.table(looped.entries({1, 2}), "<< /Root 1 0 R /Prev 0000000000 >>");
  std::size_t b = looped.table(looped.entries({3}), fmt::format("<< /Root 1 0 R /Prev {} >>", a));
  looped.startxref(b);
  std::string bytes = looped.bytes();
  // The search includes " >>" so that it finds the /Prev value and not the ten zeros of a free
  // table entry.
  bytes.replace(bytes.find("0000000000 >>"), 10, fmt::format("{:010}", b));
  Parser parser(as_bytes(bytes));
  auto loop_parsed = parser.parse();
  EXPECT_EQ(loop_parsed.objects.size(), 3u);
}

TEST(ParserXref, LongPrevChainNeedsNoDeepRecursion) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::size_t prev = pdf.table(pdf.entries({1, 2, 3}), kBasicTrailer);
  // Each empty table points back to the one before it, and the objects are listed only in the
  // oldest. The reader therefore has to walk all 20000 links to find them.
  for (int i = 0; i < 20000; ++i) prev = pdf.table({}, fmt::format("<< /Root 1 0 R /Prev {} >>", prev));
  pdf.startxref(prev);
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(parsed.objects.size(), 3u);
}

TEST(ParserXref, FreeEntryInNewerSectionDeletesObject) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(5, "(deleted later)");
  std::size_t first = pdf.table(pdf.entries({1, 2, 3, 5}), kBasicTrailer);
  // The newer section marks object 5 free while the older one still gives an offset for it. The
  // free mark has to be remembered while /Prev is followed, or the object would come back.
  std::size_t second =
      pdf.table({{5, 0, 1, 'f'}}, fmt::format("<< /Root 1 0 R /Size 10 /Prev {} >>", first));
  pdf.startxref(second);
  auto parsed = read_pdf(pdf);
  EXPECT_FALSE(find(parsed, {5, 0}));
  EXPECT_TRUE(find(parsed, {3, 0}));
}

TEST(ParserXref, EntryPointingAtAnotherObjectStoresItUnderItsOwnId) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(7, "(seven)");
  // The table claims number 9 for the offset of object 7. The number written at the object itself
  // decides, so 9 stays absent.
  std::size_t xref = pdf.table(
      {{1, pdf.offset(1)}, {2, pdf.offset(2)}, {3, pdf.offset(3)}, {9, pdf.offset(7)}}, kBasicTrailer);
  pdf.startxref(xref);
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {7, 0}), O::string("seven"));
  EXPECT_FALSE(find(parsed, {9, 0}));
}

TEST(ParserXref, UnreadableObjectIsSkippedWithWarning) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  // A lone ")" cannot begin a value, so this object fails while the rest of the file still loads.
  std::size_t bad = pdf.raw("6 0 obj\n)\nendobj\n");
  std::size_t xref =
      pdf.table({{1, pdf.offset(1)}, {2, pdf.offset(2)}, {3, pdf.offset(3)}, {6, bad}}, kBasicTrailer);
  pdf.startxref(xref);
  testing::WarningCapture warnings;
  auto parsed = read_pdf(pdf);
  EXPECT_FALSE(find(parsed, {6, 0}));
  EXPECT_TRUE(warnings.contains(fmt::format("Failed to parse object 6 0 obj at offset {}", bad)));
}

TEST(ParserXref, StreamSectionsReadWidthsAndIndex) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object(10, "(ten)");
  pdf.object(11, "(eleven)");
  auto row = [](std::uint64_t offset) {
    return fmt::format("{}{}{}{}", '\x01', static_cast<char>(offset >> 8), static_cast<char>(offset & 0xFF), '\0');
  };
  std::string rows = row(pdf.offset(10)) + row(pdf.offset(11)) + row(pdf.offset(1));
  // /Index is read in pairs: 10 2 covers objects 10 and 11, and the trailing 7 has no count and is
  // ignored. That is why three rows give two entries. /W [1 2 1] splits each row into a type, a
  // two-byte offset and a generation.
  std::size_t xref = pdf.stream(20, "/Type /XRef /W [1 2 1] /Index [10 2 7] /Size 21 /Root 1 0 R", rows);
  pdf.startxref(xref);
  Parser parser(pdf.view());
  parser::VisitedOffsets visited{xref};
  auto section = parser.parse_xref_section(xref, visited);
  ASSERT_EQ(section.entries.size(), 2u);
  EXPECT_EQ(section.entries[0].first, (ObjectId{10, 0}));
  EXPECT_EQ(section.entries[1].second, (parser::XrefEntry{pdf.offset(11), 0, true, false}));
  EXPECT_EQ(section.trailer.get("Size")->as_i64(), 21);
}

TEST(ParserXref, StreamSectionErrors) {
  struct Case {
    std::string object;
    std::string message;
  };
  // Apart from the first case, which is no stream at all, each dictionary has one thing wrong, so
  // the message shows which check refused it.
  const Case cases[] = {
      {"<< /Size 3 >>", "Invalid or corrupted PDF structure: Expected xref stream"},
      {"<< /Size 3 /Length 0 >>\nstream\n\nendstream", "Invalid or corrupted PDF structure: XRef stream missing /W"},
      {"<< /W [1 2] /Size 3 >>\nstream\nab\nendstream",
       "Invalid or corrupted PDF structure: XRef /W must have 3 entries"},
      {"<< /W [1 2 1] >>\nstream\nab\nendstream", "Invalid or corrupted PDF structure: Missing /Size in xref stream"},
      {"<< /W [1 9 1] /Size 1 >>\nstream\nab\nendstream",
       "Invalid or corrupted PDF structure: XRef /W entry out of range"},
  };
  for (const auto& c : cases) {
    PdfBuilder pdf;
    std::size_t at = pdf.object(5, c.object);
    Parser parser(pdf.view());
    parser::VisitedOffsets visited{at};
    try {
      parser.parse_xref_section(at, visited);
      ADD_FAILURE() << c.object;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  PdfBuilder pdf;
  Parser parser(pdf.view());
  parser::VisitedOffsets visited;
  try {
    // An offset equal to the file size has nothing to read behind it and gives XrefCorrupted, not
    // a structure error.
    parser.parse_xref_section(pdf.size(), visited);
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::XrefCorrupted);
  }
}

TEST(ParserXref, TableErrors) {
  struct Case {
    std::string table;
    PdfError::Kind kind;
  };
  // The kind tells where reading stopped. An entry cut before its type byte is XrefCorrupted. A
  // count of 2 with one entry makes the reader take "trailer" for a number, a Parse error. A
  // trailer that is an array reads well but is not a dictionary, hence InvalidStructure.
  const Case cases[] = {
      {"xref\n0 1\n0000000000 65535", PdfError::Kind::XrefCorrupted},
      {"xref\n0 2\n0000000000 65535 f \ntrailer <<>>", PdfError::Kind::Parse},
      {"xref\n0 1\n0000000000 65535 f \ntrailer [1]", PdfError::Kind::InvalidStructure},
  };
  for (const auto& c : cases) {
    PdfBuilder pdf;
    std::size_t at = pdf.raw(c.table);
    Parser parser(pdf.view());
    parser::VisitedOffsets visited{at};
    try {
      parser.parse_xref_section(at, visited);
      ADD_FAILURE() << c.table;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.table << ": " << e.message();
    }
  }
}

TEST(ParserXref, HybridFileTakesHiddenObjectsFromItsStream) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  pdf.object_stream(8, {{5, "(in stream)"}, {6, "<< /K 6 >>"}});
  // Objects 5 and 6 sit in object stream 8 at index 0 and 1. The table marks them free, yet the
  // section named by /XRefStm still supplies them. This differs from a free mark in a newer
  // section, which hides what /Prev leads to.
  std::size_t stm = pdf.xref_stream(9, {{5, 8, 0, 'c'}, {6, 8, 1, 'c'}, {8, pdf.offset(8)}}, "");
  std::size_t table = pdf.table({{1, pdf.offset(1)}, {2, pdf.offset(2)}, {3, pdf.offset(3)}, {5, 0, 1, 'f'},
                                 {6, 0, 1, 'f'}, {8, pdf.offset(8)}},
                                fmt::format("<< /Root 1 0 R /Size 10 /XRefStm {} >>", stm));
  pdf.startxref(table);
  auto parsed = read_pdf(pdf);
  EXPECT_EQ(*find(parsed, {5, 0}), O::string("in stream"));
  EXPECT_EQ(find(parsed, {6, 0})->get_i64("K"), 6);
}

TEST(ParserXref, CatalogMissingFromXrefIsFoundByScan) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::size_t xref = pdf.table(pdf.entries({2, 3}), kBasicTrailer);
  pdf.startxref(xref);
  testing::WarningCapture warnings;
  auto parsed = read_pdf(pdf);
  EXPECT_TRUE(find(parsed, {1, 0}));
  EXPECT_TRUE(warnings.contains("Catalog or page tree unresolvable from xref \u2014 scanning file for missing objects"));

  PdfBuilder no_pages;
  // This catalog can be read and names no page tree, so nothing is unresolvable and no scan
  // starts. Object 2 therefore stays unknown, and no warning is given.
  no_pages.object(1, "<< /Type /Catalog >>");
  no_pages.object(2, "(unlisted)");
  std::size_t at = no_pages.table(no_pages.entries({1}), kBasicTrailer);
  no_pages.startxref(at);
  testing::WarningCapture quiet;
  auto catalog_only = read_pdf(no_pages);
  EXPECT_FALSE(find(catalog_only, {2, 0}));
  EXPECT_FALSE(quiet.contains("scanning file"));
}

TEST(ParserXref, DetectsLinearization) {
  PdfBuilder pdf;
  // /L is too large for 32 bits and must not upset the other fields. An integer /O fills
  // first_page_object and leaves first_page_ref empty; a reference, as in the second dictionary
  // below, fills first_page_ref.
  pdf.object(1, "<< /Linearized 1 /O 12 /E 5000 /N 3 /H [1000 200] /L 99999999999 >>");
  pdf.object(2, "<< /Type /Catalog >>");
  std::size_t xref = pdf.table(pdf.entries({1, 2}), "<< /Root 2 0 R >>");
  pdf.startxref(xref);
  auto parsed = read_pdf(pdf);
  ASSERT_TRUE(parsed.linearization);
  const auto& info = *parsed.linearization;
  EXPECT_EQ(info.version, 1.0);
  EXPECT_EQ(info.first_page_object, 12u);
  EXPECT_FALSE(info.first_page_ref);
  EXPECT_EQ(info.end_of_first_page, 5000u);
  EXPECT_EQ(info.page_count, 3u);
  EXPECT_FALSE(info.hint_offset);

  ObjectTable objects;
  // Values out of range are clamped instead of refused: a page count of -3 becomes 0, and 5e12
  // becomes 4294967295, the largest 32-bit number.
  objects[{1, 0}] = O::dict({{"Linearized", O::real(1.5)}, {"O", O::reference({4, 0})}, {"N", O::integer(-3)},
                             {"E", O::real(5e12)}});
  auto other = Parser::detect_linearization(objects);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->version, 1.5);
  EXPECT_EQ(other->first_page_ref, (ObjectId{4, 0}));
  EXPECT_EQ(other->page_count, 0u);
  EXPECT_EQ(other->end_of_first_page, 4294967295u);
  objects[{1, 0}] = O::dict({{"Type", O::name("Catalog")}});
  EXPECT_FALSE(Parser::detect_linearization(objects));
}

TEST(ParserXref, ObjectNumbersAboveTheLimitAreDropped) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  // The limit itself is still allowed, and one above it is dropped even though its table entry is
  // correct. The dropped object does not count towards next_id, which is one past the highest
  // object kept.
  std::size_t big = pdf.object(parser::kMaxObjectNumber + 1, "(too far)");
  std::size_t edge = pdf.object(parser::kMaxObjectNumber, "(last)");
  std::size_t xref = pdf.table({{1, pdf.offset(1)},
                                {2, pdf.offset(2)},
                                {3, pdf.offset(3)},
                                {parser::kMaxObjectNumber, edge},
                                {parser::kMaxObjectNumber + 1, big}},
                               kBasicTrailer);
  pdf.startxref(xref);
  auto parsed = read_pdf(pdf);
  EXPECT_TRUE(find(parsed, {parser::kMaxObjectNumber, 0}));
  EXPECT_FALSE(find(parsed, {parser::kMaxObjectNumber + 1, 0}));
  EXPECT_EQ(Document::from_parsed(std::move(parsed)).next_id, parser::kMaxObjectNumber + 1);
}

TEST(ParserXref, EntryListIsCapped) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3}), kBasicTrailer);
  pdf.startxref(xref);
  parser::ReadLimits limits;
  // Entries are kept in the order listed, so object 3 is the one cut off, and no scan brings it
  // back.
  limits.max_xref_entries = 2;
  testing::WarningCapture warnings;
  auto parsed = read_pdf(pdf, limits);
  EXPECT_FALSE(find(parsed, {3, 0}));
  EXPECT_TRUE(find(parsed, {2, 0}));
}

TEST(ParserXref, WarningsAreCappedPerRead) {
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::vector<TableEntry> entries = pdf.entries({1, 2, 3});
  // Ten entries point one byte into object 3, so each read fails with its own warning. With a
  // limit of 3, three failures are reported, then one closing notice stands for the other seven.
  for (std::uint64_t n = 10; n < 20; ++n) entries.push_back({n, pdf.offset(3) + 1});
  std::size_t xref = pdf.table(entries, kBasicTrailer);
  pdf.startxref(xref);
  parser::ReadLimits limits;
  limits.max_warnings = 3;
  testing::WarningCapture warnings;
  read_pdf(pdf, limits);
  int failures = 0;
  for (const auto& m : warnings.messages()) failures += m.find("Failed to parse object") != std::string::npos;
  EXPECT_EQ(failures, 3);
  EXPECT_TRUE(warnings.contains("further warnings about this file are not shown"));
}

TEST(ParserXref, WorkLimitEndsOverlappingReads) {
  // Every entry points into one long unterminated string, so each read runs
  // to the end of the file; the work limit stops the quadratic walk.
  PdfBuilder pdf;
  add_basic_objects(pdf);
  std::size_t start = pdf.size();
  std::string run;
  for (int i = 0; i < 200; ++i) run += fmt::format("{} 0 obj (", 100 + i);
  // Each piece, such as "100 0 obj (", takes 11 bytes and opens a string that is never closed.
  // Without a limit, 200 reads over at least 20000 bytes each would pass through more than 4
  // million bytes.
  pdf.raw(run + std::string(20000, 'x'));
  std::vector<TableEntry> entries = pdf.entries({1, 2, 3});
  for (int i = 0; i < 200; ++i) entries.push_back({static_cast<std::uint64_t>(100 + i), start + run.find(fmt::format("{} 0 obj", 100 + i))});
  std::size_t xref = pdf.table(entries, kBasicTrailer);
  pdf.startxref(xref);
  parser::ReadLimits limits;
  limits.work_factor = 4;
  limits.work_slack = 0;
  auto parsed = read_pdf(pdf, limits);
  std::size_t loaded = 0;
  for (int i = 0; i < 200; ++i) loaded += find(parsed, {static_cast<std::uint64_t>(100 + i), 0}) != nullptr;
  // The exact number loaded is left open; some reads must succeed and some must be cut off.
  // Objects 1 to 3 come before the others in the table and in number, and still load.
  EXPECT_GT(loaded, 0u);
  EXPECT_LT(loaded, 200u);
  EXPECT_TRUE(find(parsed, {1, 0}));
}

TEST(ParserXref, FirstPageReadUsesTheSectionNearTheStart) {
  PdfBuilder pdf;
  pdf.object(1, "<< /Linearized 1 /N 1 >>");
  std::size_t front = pdf.size();
  pdf.object(2, "<< /Type /Catalog /Pages 3 0 R >>");
  pdf.object(3, "<< /Type /Pages /Kids [4 0 R] /Count 1 >>");
  pdf.object(4, "<< /Type /Page /Parent 3 0 R >>");
  std::size_t xref = pdf.table(pdf.entries({1, 2, 3, 4}), "<< /Root 2 0 R /Size 5 >>");
  pdf.object(5, "(only in the full read)");
  // The last table lists only object 5 and reaches the first table through /Prev. The full read
  // starts here and sees both; the first-page read uses the table near the start and never learns
  // of object 5, although the page count is already right.
  std::size_t tail = pdf.table(pdf.entries({5}), fmt::format("<< /Root 2 0 R /Size 6 /Prev {} >>", xref));
  pdf.startxref(tail);
  (void)front;
  Parser first_page(pdf.view());
  auto quick = first_page.parse_first_page_only();
  EXPECT_TRUE(quick.linearization);
  EXPECT_FALSE(find(quick, {5, 0}));
  EXPECT_TRUE(find(quick, {4, 0}));
  auto doc = Document::from_bytes_first_page(pdf.view());
  EXPECT_EQ(doc.page_count(), 1u);
  EXPECT_FALSE(doc.get_object({5, 0}));
  auto full = Document::from_bytes(pdf.view());
  EXPECT_TRUE(full.get_object({5, 0}));
}

TEST(ParserXref, FirstPageReadFallsBackToTheWholeRead) {
  // Without "/Linearized" the quick path is the full open; with it but no
  // usable section near the start, the whole read follows too.
  auto pdf = classic_file();
  EXPECT_EQ(Document::from_bytes_first_page(pdf.view()).objects().size(), 4u);
  PdfBuilder marked;
  marked.object(1, "<< /Linearized 1 >>");
  marked.object(2, "<< /Type /Catalog /Pages 3 0 R >>");
  marked.object(3, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::size_t at = marked.table(marked.entries({1, 2, 3}), "<< /Root 2 0 R >>");
  marked.startxref(at);
  std::string bytes = marked.bytes();
  // The keyword is replaced by one of equal length, so every offset stays correct, but neither the
  // first-page read nor startxref finds a table here. The three objects are then recovered by the
  // whole read.
  bytes.replace(at, 4, "xrex");
  EXPECT_EQ(Document::from_bytes_first_page(as_bytes(bytes)).objects().size(), 3u);
  try {
    // The marker alone selects the quick path, and with no objects to find, the error is that of
    // the whole read.
    Document::from_bytes_first_page(as_bytes("%PDF-1.7 /Linearized but nothing else"));
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidStructure);
  }
}

}  // namespace
}  // namespace quira

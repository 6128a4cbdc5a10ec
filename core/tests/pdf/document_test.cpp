/*
 * Tests the in-memory document: how a new one is laid out, how the catalog is found after parsing,
 * how references are followed, how linearized files are spotted and how the title and author are
 * read and set. Documents come from Document::create or from a hand-made ParsedPdf, so no PDF has
 * to be written out or parsed. A new document already uses objects 1 and 2, which is why the tests
 * expect the next one to be numbered 3.
 */
#include "pdf/document.h"

#include <gtest/gtest.h>

namespace quira {
namespace {

using O = PdfObject;

// Stands in for the parser's result. If an id is listed twice, the later object replaces the
// earlier one.
ParsedPdf parsed_with(std::vector<std::pair<ObjectId, PdfObject>> objects, Dictionary trailer = {}) {
  ParsedPdf p;
  p.version = "1.4";
  for (auto& [id, obj] : objects) p.objects[id] = std::move(obj);
  p.trailer = std::move(trailer);
  return p;
}

PdfObject bare_catalog() { return O::dict({{"Type", O::name("Catalog")}}); }

TEST(NewDocument, HasPageTreeAndCatalog) {
  auto doc = Document::create();
  EXPECT_EQ(doc.version, "1.7");
  EXPECT_EQ(doc.root(), (ObjectId{2, 0}));
  EXPECT_EQ(doc.next_id, 3u);
  EXPECT_EQ(doc.trailer.get("Root")->as_reference(), (ObjectId{2, 0}));
  EXPECT_EQ(doc.resolve_id({1, 0}).get_name("Type"), "Pages");
  // A new object takes the number in next_id, with generation 0.
  EXPECT_EQ(doc.add_object(O::null()), (ObjectId{3, 0}));
}

TEST(FromParsed, KeepsRootThatExists) {
  Dictionary trailer{{"Root", O::reference({1, 0})}};
  // The root needs only to exist: this one has no /Type and is still accepted. The next free
  // number is one above the highest in the table, so 40 gives 41.
  auto doc = Document::from_parsed(parsed_with({{{1, 0}, O::dict({})}, {{40, 0}, O::null()}}, trailer));
  EXPECT_EQ(doc.root(), (ObjectId{1, 0}));
  EXPECT_EQ(doc.next_id, 41u);
  EXPECT_EQ(doc.version, "1.4");
}

TEST(FromParsed, SearchesForCatalogWhenRootIsMissing) {
  // Object 7 exists only with generation 1, so the reference 7 0 finds nothing and the search
  // begins. Of the two catalogs the one with the lower number, 5, is taken and written back to the
  // trailer.
  Dictionary trailer{{"Root", O::reference({7, 0})}};
  auto doc = Document::from_parsed(
      parsed_with({{{5, 0}, bare_catalog()}, {{7, 1}, O::dict({})}, {{9, 0}, bare_catalog()}}, trailer));
  EXPECT_EQ(doc.root(), (ObjectId{5, 0}));
  EXPECT_EQ(doc.trailer.get("Root")->as_reference(), (ObjectId{5, 0}));
}

TEST(FromParsed, FailsWithoutAnyCatalog) {
  // One table is empty and the other holds a dictionary that is not marked as a catalog; both must
  // fail with the same message.
  for (auto objects : {std::vector<std::pair<ObjectId, PdfObject>>{}, {{{1, 0}, O::dict({})}}}) {
    try {
      Document::from_parsed(parsed_with(std::move(objects)));
      FAIL();
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(),
                "Invalid or corrupted PDF structure: Missing /Root in trailer and no catalog object found");
    }
  }
}

TEST(Resolve, FollowsAtMostTenReferences) {
  auto doc = Document::create();
  // 10 -> 11 -> ... -> 29, each a reference to the next.
  for (std::uint64_t n = 10; n < 30; ++n) doc.set_object({n, 0}, O::reference({n + 1, 0}));
  EXPECT_TRUE(doc.resolve(O::reference({100, 0})).is_null());
  EXPECT_TRUE(doc.resolve(O::name("X")).is_name("X"));
  // The tenth object reached from 10 0 R is object 19, which refers to 20.
  EXPECT_EQ(doc.resolve(O::reference({10, 0})).as_reference(), (ObjectId{20, 0}));
  doc.set_object({30, 0}, O::integer(1));
  // From 25 the chain reaches object 30 as its sixth object, well within the limit, so the integer
  // comes back.
  EXPECT_EQ(doc.resolve(O::reference({25, 0})).as_i64(), 1);
  // A cycle ends too.
  doc.set_object({50, 0}, O::reference({50, 0}));
  EXPECT_TRUE(doc.resolve(O::reference({50, 0})).is_reference());
}

TEST(LinearizedQuick, MarkerMustEndInsideFirst4096Bytes) {
  auto with_marker_at = [](std::size_t offset) {
    std::string s(offset, ' ');
    s += "/Linearized";
    // Pads to 5000 bytes so that the marker lies within the data in both cases and only the
    // 4096-byte window decides. The marker is 11 bytes long: at 4085 it ends exactly at 4096, at
    // 4086 one byte beyond.
    s.resize(std::max<std::size_t>(s.size(), 5000), ' ');
    return s;
  };
  EXPECT_TRUE(Document::is_linearized_quick(as_bytes(with_marker_at(4085))));
  EXPECT_FALSE(Document::is_linearized_quick(as_bytes(with_marker_at(4086))));
  EXPECT_FALSE(Document::is_linearized_quick(as_bytes("/Linearize")));
  EXPECT_TRUE(Document::is_linearized_quick(as_bytes("/Linearized")));
}

TEST(DocumentInfo, DecodesUtf16AndUtf8Titles) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The s suffix keeps the zero bytes that would otherwise end the literal. In the UTF-16 cases a
  // lone high surrogate (D800) and a leftover odd byte each become U+FFFD, while the pair D83D
  // DE00 combines into U+1F600.
  const std::vector<Case> cases = {
      {"\xFE\xFF\x00\x41"s, "A"},
      {"Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0", "Caf\xC3\xA9 d\xC3\xA9j\xC3\xA0"},
      {"a\xFF" "b", "a\xC3\xBF" "b"},  // not UTF-8: PDFDocEncoding
      {"\x93" "fi\x8D" "q\x8E \xA0", "\xEF\xAC\x81" "fi\xE2\x80\x9C" "q\xE2\x80\x9D \xE2\x82\xAC"},
      {"\xFE\xFF\xD8\x00\x00\x41"s, "\xEF\xBF\xBD" "A"},
      {"\xFE\xFF\x00\x41\x00"s, "A\xEF\xBF\xBD"},
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto doc = Document::create();
    // The author is a name instead of a string, so it must read as absent and not as text.
    auto info = doc.add_object(O::dict({{"Title", O::string(c.bytes)}, {"Author", O::name("NotAString")}}));
    doc.trailer.set("Info", O::reference(info));
    EXPECT_EQ(doc.title(), c.text);
    EXPECT_EQ(doc.author(), std::nullopt);
  }
}

TEST(DocumentInfo, SetInfoCreatesDictionaryWhenAbsent) {
  auto doc = Document::create();
  doc.set_info("Title", "Report");
  EXPECT_EQ(doc.trailer.get("Info")->as_reference(), (ObjectId{3, 0}));
  EXPECT_EQ(doc.next_id, 4u);
  EXPECT_EQ(doc.title(), "Report");
}

TEST(DocumentInfo, SetInfoKeepsEntriesOfDirectInfo) {
  auto doc = Document::create();
  // The dictionary sits directly in the trailer with no object of its own, and setting a title
  // must add to it without dropping the author.
  doc.trailer.set("Info", O::dict({{"Author", O::string("Ann")}}));
  doc.set_info("Title", "Report");
  EXPECT_EQ(doc.author(), "Ann");
  EXPECT_EQ(doc.title(), "Report");
}

TEST(DocumentInfo, SetInfoOnMissingTargetChangesNothing) {
  auto doc = Document::create();
  doc.trailer.set("Info", O::reference({77, 0}));
  auto before = doc.objects();
  doc.set_info("Title", "Report");
  EXPECT_EQ(doc.objects(), before);
  // An unchanged next_id shows that no replacement object was allocated for the dangling reference
  // either.
  EXPECT_EQ(doc.next_id, 3u);
}

}  // namespace
}  // namespace quira

/*
 * Builds small page trees by hand and checks what Document makes of them: reading order, page
 * count, removal, index errors and whether the document can be shown. A document from
 * Document::create() has its page tree root at 1 0 and its catalog at 2 0, so a test bends the
 * tree by replacing those objects. Several tests start from two_level_tree(), change nodes with
 * set_object or get_object_mut, and then read the pages back through collect_page_refs() or
 * page_count().
 */
#include <gtest/gtest.h>

#include <functional>

#include "pdf/document.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using Ids = std::vector<ObjectId>;

PdfObject refs(std::initializer_list<std::uint64_t> numbers) {
  PdfObject::Array items;
  for (auto n : numbers) items.push_back(O::reference({n, 0}));
  return O::array(std::move(items));
}

// The count is stored as given and not worked out from kids, so a test can state one that is
// wrong.
PdfObject pages_node(PdfObject kids, std::int64_t count) {
  return O::dict({{"Type", O::name("Pages")}, {"Kids", std::move(kids)}, {"Count", O::integer(count)}});
}

PdfObject page(std::uint64_t parent) {
  return O::dict({{"Type", O::name("Page")}, {"Parent", O::reference({parent, 0})}});
}

// Root 1 0 with kids [4 0 R 5 0 R]; 4 0 is an inner node holding pages 6
// and 7; 5 0 is a page.
Document two_level_tree() {
  auto doc = Document::create();
  doc.set_object({1, 0}, pages_node(refs({4, 5}), 3));
  doc.set_object({4, 0}, pages_node(refs({6, 7}), 2));
  doc.set_object({5, 0}, page(1));
  doc.set_object({6, 0}, page(4));
  doc.set_object({7, 0}, page(4));
  doc.next_id = 8;
  return doc;
}

TEST(PageTree, NewDocumentHasNoPagesAndIsNotDisplayable) {
  auto doc = Document::create();
  EXPECT_EQ(doc.page_count(), 0u);
  try {
    doc.validate_for_display();
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::NoPages);
  }
}

TEST(PageTree, AddPageToNewDocument) {
  auto doc = Document::create();
  // 1 0 and 2 0 are taken by the page tree root and the catalog, so the first page gets 3 0.
  EXPECT_EQ(doc.add_page(612, 792), (ObjectId{3, 0}));
  EXPECT_EQ(doc.resolve_id({3, 0}).debug_text(),
            "Dictionary({\"MediaBox\": Array([Real(0.0), Real(0.0), Real(612.0), Real(792.0)]), "
            "\"Parent\": Reference(ObjectId { id: 1, gen: 0 }), \"Type\": Name(\"Page\")})");
  EXPECT_EQ(doc.resolve_id({1, 0}).get("Kids")->debug_text(), "Array([Reference(ObjectId { id: 3, gen: 0 })])");
  EXPECT_EQ(doc.resolve_id({1, 0}).get_i64("Count"), 1);
  EXPECT_EQ(doc.page_count(), 1u);
  EXPECT_NO_THROW(doc.validate_for_display());
}

TEST(PageTree, ReadingOrderIsDepthFirst) {
  EXPECT_EQ(two_level_tree().collect_page_refs(), (Ids{{6, 0}, {7, 0}, {5, 0}}));
}

TEST(PageTree, SkipsKidsThatCannotBeWalked) {
  auto doc = two_level_tree();
  // Nothing is stored at 99 0, while 8 0 and 9 0 both lead to page 5. A page reached by several
  // paths is listed once per path, so 5 0 comes out three times.
  auto kids = refs({4, 5, 99, 8, 9});
  kids.as_array().push_back(O::dict({{"Type", O::name("Page")}}));  // direct page: skipped
  doc.set_object({1, 0}, pages_node(std::move(kids), 3));
  // Nodes with /Kids whose /Type is lost or wrong are walked, as other
  // readers walk them; a missing kid and a direct page are skipped.
  doc.set_object({8, 0}, O::dict({{"Kids", refs({5})}}));                                 // no /Type
  doc.set_object({9, 0}, O::dict({{"Type", O::name("Template")}, {"Kids", refs({5})}}));  // other type
  EXPECT_EQ(doc.collect_page_refs(), (Ids{{6, 0}, {7, 0}, {5, 0}, {5, 0}, {5, 0}}));
}

TEST(PageTree, KidsCycleEndsTheWalk) {
  auto doc = two_level_tree();
  // Node 4 names its own parent and itself between its pages. Both links back are dropped, and the
  // walk still goes on to 7 and then 5.
  doc.set_object({4, 0}, pages_node(refs({6, 1, 4, 7}), 2));
  testing::WarningCapture warnings;
  EXPECT_EQ(doc.collect_page_refs(), (Ids{{6, 0}, {7, 0}, {5, 0}}));
  EXPECT_TRUE(warnings.contains("page tree cycle"));
}

TEST(PageTree, RootThatIsNotPagesGivesNoPages) {
  auto doc = Document::create();
  doc.set_object({1, 0}, page(1));
  EXPECT_TRUE(doc.collect_page_refs().empty());
  auto missing = Document::create();
  missing.set_object({2, 0}, O::dict({{"Type", O::name("Catalog")}}));
  EXPECT_TRUE(missing.collect_page_refs().empty());
  try {
    missing.validate_for_display();
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Invalid or corrupted PDF structure: Catalog missing /Pages");
  }
}

TEST(PageTree, PageListFollowsEveryChange) {
  auto doc = two_level_tree();
  // Counting before the first change means that a page list kept from here would show up as stale
  // below.
  EXPECT_EQ(doc.page_count(), 3u);
  // A kid that was missing appears later.
  doc.set_object({4, 0}, pages_node(refs({6, 7, 20}), 3));
  EXPECT_EQ(doc.page_count(), 3u);
  doc.set_object({20, 0}, page(4));
  // Only the arrival of 20 0 raises the count: the root's /Count still says 3.
  EXPECT_EQ(doc.page_count(), 4u);
  // A page changed in place into something else.
  doc.get_object_mut({6, 0})->as_dict().set("Type", O::name("Nothing"));
  EXPECT_EQ(doc.collect_page_refs(), (Ids{{7, 0}, {20, 0}, {5, 0}}));
  // A tree node changed in place through the pointer handed out.
  PdfObject* inner = doc.get_object_mut({4, 0});
  // Drops 20 0 through the pointer alone, with no further call on the document between the change
  // and the next read.
  inner->get_mut("Kids")->as_array().pop_back();
  EXPECT_EQ(doc.collect_page_refs(), (Ids{{7, 0}, {5, 0}}));
  // Unrelated objects leave the list alone.
  doc.set_object({300, 0}, page(1));
  EXPECT_EQ(doc.page_count(), 2u);
}

TEST(RemovePage, UnderInnerNodeKeepsTreeConsistent) {
  auto doc = two_level_tree();
  doc.remove_page(1);  // page 7, under 4 0
  EXPECT_EQ(doc.collect_page_refs(), (Ids{{6, 0}, {5, 0}}));
  EXPECT_EQ(doc.resolve_id({4, 0}).get("Kids")->debug_text(), "Array([Reference(ObjectId { id: 6, gen: 0 })])");
  EXPECT_EQ(doc.resolve_id({4, 0}).get_i64("Count"), 1);
  // The loss is passed up through the parents: 4 0 goes from 2 to 1 and the root from 3 to 2.
  EXPECT_EQ(doc.resolve_id({1, 0}).get_i64("Count"), 2);
  EXPECT_EQ(doc.get_object({7, 0}), nullptr);
}

TEST(RemovePage, DirectKidOfRoot) {
  auto doc = Document::create();
  // Page 3 is listed twice and /Count is already too low; removing index 0 takes out both
  // references to 3 0.
  doc.set_object({1, 0}, pages_node(refs({3, 3, 4}), 0));
  doc.set_object({3, 0}, page(1));
  doc.set_object({4, 0}, page(1));
  doc.remove_page(0);
  EXPECT_EQ(doc.resolve_id({1, 0}).get("Kids")->debug_text(), "Array([Reference(ObjectId { id: 4, gen: 0 })])");
  EXPECT_EQ(doc.resolve_id({1, 0}).get_i64("Count"), 0);  // never below zero
  EXPECT_EQ(doc.collect_page_refs(), (Ids{{4, 0}}));
}

TEST(PageIndex, OutOfRangeNamesIndexAndCount) {
  auto doc = two_level_tree();
  for (auto call : std::vector<std::function<void()>>{[&] { doc.page_info(3); }, [&] { doc.remove_page(3); }}) {
    try {
      call();
      FAIL();
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
      EXPECT_EQ(e.message(), "Invalid page index: 3 (document has 3 pages)");
    }
  }
}

TEST(PageTree, EncryptedDocumentIsNotDisplayable) {
  auto doc = two_level_tree();
  // The entry in the trailer is enough: no object exists at 50 0, and the tree itself still has
  // its three pages.
  doc.trailer.set("Encrypt", O::reference({50, 0}));
  try {
    doc.validate_for_display();
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::NotDecrypted);
  }
}

}  // namespace
}  // namespace quira

/*
 * Checks how a document's outline is written, read back and edited, on small documents built in
 * memory. The write tests pass nested Bookmark values to the writer, then look at the raw
 * dictionaries, the object numbers and what get_bookmarks returns. The read and edit tests build
 * the item objects by hand through HandOutline, which allows cycles, dangling links and very deep
 * chains. Such a tree is visible to the reader only once install has hung it on the catalog.
 */
#include "pages/outline.h"

#include <gtest/gtest.h>

#include "pages/pages_fixtures.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira {
namespace {

using bookmarks::Bookmark;
using bookmarks::BookmarkInfo;
using O = PdfObject;
using testing::make_paged_doc;
using testing::mark;

// Levels down the first item of each list.
std::size_t first_chain_depth(const std::vector<BookmarkInfo>& top) {
  std::size_t depth = 0;
  for (const auto* level = &top; !level->empty(); level = &(*level)[0].children) ++depth;
  return depth;
}

const PdfObject& outline_root(const Document& doc) {
  return doc.resolve(*doc.get_object(doc.root())->get("Outlines"));
}

TEST(OutlineWrite, CountsAndDestinations) {
  struct Case {
    bool open;
    bool grandchildren;
    std::int64_t root_count, item_count;
  };
  // The root's Count takes in the whole tree, open or closed: A, B and three children make 5, and
  // two grandchildren make 7. A's own Count covers just its direct children, so it stays at 3 when
  // c1 gains two, and closing A negates it.
  for (const Case c : {Case{true, false, 5, 3}, Case{false, false, 5, -3}, Case{true, true, 7, 3}}) {
    auto p = make_paged_doc({"a", "b"});
    std::vector<Bookmark> first_children = {mark("c1", 1), mark("c2", 0), mark("c3", 1)};
    if (c.grandchildren) first_children[0].children = {mark("g1", 0), mark("g2", 0)};
    // Read before writing, because the new root takes the next free number and the checks below
    // are offsets from it: A is +1, B +2 and c1 +3.
    const std::uint64_t root_number = p.doc.next_id;
    bookmarks::set_bookmarks(p.doc, {mark("A", 0, first_children, c.open), mark("B", 1)});
    const PdfObject& root = outline_root(p.doc);
    EXPECT_EQ(root.get_i64("Count"), c.root_count);
    EXPECT_EQ(root.get_name("Type"), "Outlines");
    // The root, then the top-level items, then the first item's children.
    EXPECT_EQ(root.get("First")->as_reference(), (ObjectId{root_number + 1, 0}));
    EXPECT_EQ(root.get("Last")->as_reference(), (ObjectId{root_number + 2, 0}));
    const PdfObject& a = p.doc.resolve(*root.get("First"));
    EXPECT_EQ(a.get_i64("Count"), c.item_count);
    EXPECT_EQ(a.get("First")->as_reference(), (ObjectId{root_number + 3, 0}));
    EXPECT_EQ(a.get("Next")->as_reference(), (ObjectId{root_number + 2, 0}));
    EXPECT_EQ(a.get("Prev"), nullptr);
    EXPECT_EQ(a.get("Parent")->as_reference(), (ObjectId{root_number, 0}));
    EXPECT_EQ(*a.get("Dest"), O::array({O::reference(p.pages[0]), O::name("XYZ"), O::null(), O::real(0.0), O::null()}));
    const PdfObject& b = p.doc.resolve(*root.get("Last"));
    // An item without children has no Count at all, rather than a Count of 0.
    EXPECT_EQ(b.get("Count"), nullptr);
    EXPECT_EQ(b.get("Prev")->as_reference(), (ObjectId{root_number + 1, 0}));
    auto read = bookmarks::get_bookmarks(p.doc);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].children.size(), 3u);
    EXPECT_EQ(read[0].open, c.open);
    EXPECT_EQ(read[0].children[0].page_index, 1u);
  }
}

// The bad index sits on a child, so checking the top-level items alone would miss it. Three pages
// allow indices 0 to 2, which makes 3 the first invalid one. The new tree has to be refused before
// the catalog lets go of the old one.
TEST(OutlineWrite, FailureKeepsTheOldTree) {
  auto p = make_paged_doc({"a", "b", "c"});
  bookmarks::set_bookmarks(p.doc, {mark("Old", 2)});
  try {
    bookmarks::set_bookmarks(p.doc, {mark("New", 0, {mark("Bad", 3)})});
    FAIL() << "written";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Invalid page index: 3 (document has 3 pages)");
  }
  auto read = bookmarks::get_bookmarks(p.doc);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].title, "Old");
}

TEST(OutlineWrite, AddBookmarkReturnsTheNewItem) {
  auto p = make_paged_doc({"a", "b"});
  const std::uint64_t root_number = p.doc.next_id;
  EXPECT_EQ(bookmarks::add_bookmark(p.doc, mark("First", 1)), (ObjectId{root_number + 1, 0}));
  ObjectId second = bookmarks::add_bookmark(p.doc, mark("Second", 0));
  auto read = bookmarks::get_bookmarks(p.doc);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[1].object_id, second);
  EXPECT_EQ(read[0].title, "First");
  EXPECT_EQ(read[0].page_index, 1u);
}

TEST(OutlineWrite, ClearRemovesOnlyTheCatalogEntry) {
  auto p = make_paged_doc({"a"});
  bookmarks::clear_bookmarks(p.doc);
  EXPECT_EQ(p.doc.get_object(p.doc.root())->get("Outlines"), nullptr);
  bookmarks::set_bookmarks(p.doc, {mark("x", 0)});
  // Counted with the outline in place. The number must not drop afterwards: the root and item
  // objects stay in the document, merely unreachable from the catalog.
  const std::size_t objects = p.doc.objects().size();
  bookmarks::clear_bookmarks(p.doc);
  EXPECT_EQ(p.doc.get_object(p.doc.root())->get("Outlines"), nullptr);
  EXPECT_EQ(p.doc.objects().size(), objects);
  EXPECT_TRUE(bookmarks::get_bookmarks(p.doc).empty());
}

TEST(OutlineWrite, RefusesATreeDeeperThanTheLimit) {
  auto p = make_paged_doc({"a"});
  Bookmark deep = mark("leaf", 0);
  // Each pass wraps the tree in one more parent, so the leaf and its kMaxOutlineDepth wrappers are
  // one level too many. Taking off the outermost, as children[0] does below, leaves exactly the
  // limit, which must be written and read back whole.
  for (std::size_t i = 1; i <= bookmarks::kMaxOutlineDepth; ++i) deep = mark("level", 0, {deep});
  EXPECT_THROW(bookmarks::set_bookmarks(p.doc, {deep}), PdfError);
  EXPECT_EQ(p.doc.get_object(p.doc.root())->get("Outlines"), nullptr);
  bookmarks::set_bookmarks(p.doc, {deep.children[0]});
  EXPECT_EQ(first_chain_depth(bookmarks::get_bookmarks(p.doc)), bookmarks::kMaxOutlineDepth);
}

TEST(OutlineTitles, AreTextStringsBothWays) {
  auto p = make_paged_doc({"a"});
  // The first title fits in one byte per character and is stored that way, with E9 for é. The
  // second does not fit, so it is stored as UTF-16 behind the bytes FE FF.
  const std::vector<std::string> titles = {"Résumé", "目次", "plain"};
  std::vector<Bookmark> items;
  for (const auto& t : titles) items.push_back(mark(t, 0));
  bookmarks::set_bookmarks(p.doc, items);
  auto read = bookmarks::get_bookmarks(p.doc);
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    EXPECT_EQ(read[i].title, titles[i]);
    EXPECT_EQ(p.doc.resolve_id(read[i].object_id).get("Title")->as_string(), text::encode_pdf_text(titles[i]));
  }
  EXPECT_EQ(p.doc.resolve_id(read[0].object_id).get("Title")->as_string(), "R\xE9sum\xE9");
  EXPECT_EQ(p.doc.resolve_id(read[1].object_id).get("Title")->as_string().substr(0, 2), "\xFE\xFF");
}

// An outline written by hand: items given as (title, entries) with First
// and Next links added by the caller.
struct HandOutline {
  testing::PagedDoc p = make_paged_doc({"a", "b", "c"});
  ObjectId root{};

  ObjectId item(Dictionary entries) { return p.doc.add_object(O::dict(std::move(entries))); }
  // The from object has to be an existing dictionary, but to may name an object that does not
  // exist, which is how a broken link is made. Linking again under the same key replaces the link.
  void link(ObjectId from, std::string_view key, ObjectId to) {
    p.doc.get_object_mut(from)->dict_if()->set(key, O::reference(to));
  }
  // The root gets neither Last nor Count, so the reader has to find its way by First and Next
  // alone.
  void install(ObjectId first) {
    root = item({{"Type", O::name("Outlines")}, {"First", O::reference(first)}});
    p.doc.get_object_mut(p.doc.root())->dict_if()->set("Outlines", O::reference(root));
  }
};

TEST(OutlineRead, ResolvesNamedDestinationsAndActions) {
  HandOutline h;
  auto& doc = h.p.doc;
  auto dest_to = [&](std::size_t page) { return O::array({O::reference(h.p.pages[page]), O::name("Fit")}); };
  // A two-level /Dests name tree, and catalog /Dests by name.
  ObjectId leaf = doc.add_object(O::dict({{"Names", O::array({O::string("chapter"), O::dict({{"D", dest_to(2)}})})},
                                          {"Limits", O::array({O::string("chapter"), O::string("chapter")})}}));
  Dictionary& catalog = *doc.get_object_mut(doc.root())->dict_if();
  catalog.set("Names", O::dict({{"Dests", O::dict({{"Kids", O::array({O::reference(leaf)})}})}}));
  catalog.set("Dests", O::dict({{"intro", dest_to(1)}}));
  // The string "chapter" goes through the name tree to page 2, and the name "intro" through the
  // catalog's Dests to page 1; GoTo actions resolve the same way. The last three have no page: a
  // URI action is not followed even with a valid D, "missing" is in neither place, and an array
  // that starts with the integer 1 does not count as page 1.
  const std::vector<std::pair<Dictionary, std::optional<std::size_t>>> cases = {
      {{{"Dest", O::string("chapter")}}, 2},
      {{{"Dest", O::name("intro")}}, 1},
      {{{"A", O::dict({{"S", O::name("GoTo")}, {"D", dest_to(1)}})}}, 1},
      {{{"A", O::dict({{"S", O::name("GoTo")}, {"D", O::string("chapter")}})}}, 2},
      {{{"A", O::dict({{"S", O::name("URI")}, {"D", dest_to(1)}})}}, std::nullopt},
      {{{"Dest", O::name("missing")}}, std::nullopt},
      {{{"Dest", O::array({O::integer(1), O::name("Fit")})}}, std::nullopt},
  };
  std::vector<ObjectId> ids;
  for (const auto& [entries, page] : cases) {
    Dictionary d = entries;
    d.set("Title", O::string("t"));
    ids.push_back(h.item(std::move(d)));
    if (ids.size() > 1) h.link(ids[ids.size() - 2], "Next", ids.back());
  }
  h.install(ids[0]);
  auto read = bookmarks::get_bookmarks(doc);
  ASSERT_EQ(read.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read[i].page_index, cases[i].second) << i;

  // Adding leaves the items before as they were, items tied to no page too.
  bookmarks::add_bookmark(doc, mark("new", 0));
  auto again = bookmarks::get_bookmarks(doc);
  ASSERT_EQ(again.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(again[i].page_index, cases[i].second) << i;
}

TEST(OutlineRead, ClosedItemsStayClosedThroughARewrite) {
  HandOutline h;
  ObjectId child = h.item({{"Title", O::string("child")}});
  // A negative Count marks an item as closed. Adding another item must carry that through, so the
  // parent still reads closed and keeps -1 for its one child.
  ObjectId parent = h.item({{"Title", O::string("parent")}, {"Count", O::integer(-1)}});
  h.link(parent, "First", child);
  h.install(parent);
  bookmarks::add_bookmark(h.p.doc, mark("new", 0));
  auto read = bookmarks::get_bookmarks(h.p.doc);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_FALSE(read[0].open);
  EXPECT_EQ(h.p.doc.resolve_id(read[0].object_id).get_i64("Count"), -1);
  EXPECT_TRUE(read[1].open);
}

TEST(OutlineRead, CyclesAndBrokenLinksEndTheList) {
  {
    HandOutline h;  // A -> B -> A through Next; A's First is A itself.
    ObjectId a = h.item({{"Title", O::string("A")}});
    ObjectId b = h.item({{"Title", O::string("B")}});
    h.link(a, "Next", b);
    h.link(b, "Next", a);
    h.link(a, "First", a);
    h.install(a);
    auto read = bookmarks::get_bookmarks(h.p.doc);
    // An item already visited ends the list it turns up in. B's Next to A stops the top list at
    // two items, and A's First to itself gives an empty child list instead of endless recursion.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].title, "A");
    EXPECT_TRUE(read[0].children.empty());
    EXPECT_EQ(read[1].title, "B");
  }
  {
    HandOutline h;  // A child whose Next leads back to its parent.
    ObjectId parent = h.item({{"Title", O::string("P")}});
    ObjectId child = h.item({{"Title", O::string("C")}});
    h.link(parent, "First", child);
    h.link(child, "Next", parent);
    h.install(parent);
    auto read = bookmarks::get_bookmarks(h.p.doc);
    // Visited items are remembered across levels: P was seen at the top, so C's Next to it ends
    // the child list.
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].children.size(), 1u);
    EXPECT_EQ(read[0].children[0].title, "C");
  }
  {
    HandOutline h;  // A Null sibling, then a missing one.
    ObjectId a = h.item({{"Title", O::string("A")}});
    ObjectId null_item = h.p.doc.add_object(O::null());
    h.link(a, "Next", null_item);
    h.install(a);
    auto read = bookmarks::get_bookmarks(h.p.doc);
    // A Null object exists, so it still gives an item, with an empty title and no page.
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].title, "");
    EXPECT_EQ(read[1].page_index, std::nullopt);
    // Object 9999 does not exist, so the list ends after A without an error.
    h.link(a, "Next", {9999, 0});
    EXPECT_EQ(bookmarks::get_bookmarks(h.p.doc).size(), 1u);
  }
}

TEST(OutlineRead, DeepNestingIsCutAtTheLimit) {
  HandOutline h;
  // Has to exceed kMaxOutlineDepth for the cut to show. The reader drops the levels below the
  // limit silently, while the writer throws.
  constexpr int kLevels = 1000;
  std::vector<ObjectId> chain;
  for (int i = 0; i < kLevels; ++i) {
    chain.push_back(h.item({{"Title", O::string("level")}}));
    if (i > 0) h.link(chain[i - 1], "First", chain[i]);
  }
  h.install(chain[0]);
  EXPECT_EQ(first_chain_depth(bookmarks::get_bookmarks(h.p.doc)), bookmarks::kMaxOutlineDepth);
}

TEST(OutlineEdit, RemovalInACycleAndBelowTheDepthLimit) {
  HandOutline h;
  auto& doc = h.p.doc;
  // A, B, C where C links back to A: the list reads A B C and ends.
  const ObjectId a = h.item({{"Title", O::string("A")}});
  const ObjectId b = h.item({{"Title", O::string("B")}});
  const ObjectId c = h.item({{"Title", O::string("C")}});
  h.link(a, "Next", b);
  h.link(b, "Next", c);
  h.link(c, "Next", a);
  h.install(a);
  // A's Next must lead to C afterwards, as the list read below shows. Unlike clear_bookmarks, this
  // deletes the removed object itself.
  EXPECT_EQ(bookmarks::remove_bookmarks(doc, "B", std::nullopt), 1u);
  const auto read = bookmarks::get_bookmarks(doc);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].title, "A");
  EXPECT_EQ(read[1].title, "C");
  EXPECT_EQ(doc.get_object(b), nullptr) << "the unlinked item is gone";
  EXPECT_EQ(doc.get_object(c)->get("Next")->as_reference(), a)
      << "the link the reader stopped at is not written";

  // A chain of 300 levels: items past the limit are never read, so never written.
  HandOutline deep;
  std::vector<ObjectId> chain;
  for (int k = 0; k < 300; ++k) chain.push_back(deep.item({{"Title", O::string(k == 299 ? "X" : "n")}}));
  for (int k = 0; k + 1 < 300; ++k) deep.link(chain[k], "First", chain[k + 1]);
  deep.install(chain[0]);
  // X is the deepest of the 300 items, so the search does not reach it and reports 0 removals. Its
  // object and the link to it must survive.
  EXPECT_EQ(bookmarks::remove_bookmarks(deep.p.doc, "X", std::nullopt), 0u);
  EXPECT_NE(deep.p.doc.get_object(chain[299]), nullptr);
  EXPECT_EQ(deep.p.doc.get_object(chain[298])->get("First")->as_reference(), chain[299]);
}

}  // namespace
}  // namespace quira

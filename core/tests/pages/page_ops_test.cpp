/*
 * Checks the operations that rotate, extract, reorder, split, insert and merge pages. Most tests
 * build a document whose pages each hold one word, run an operation and read the words back with
 * page_words, so the order of the words stands for the order of the pages. Others look into the
 * page dictionaries for inherited values, copies and object ids. Where an operation must fail,
 * error_of catches the error so that its kind or message can be compared.
 */
#include "pages/page_ops.h"

#include <gtest/gtest.h>

#include <limits>

#include "pages/outline.h"
#include "pages/pages_fixtures.h"
#include "pdf/error.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::make_paged_doc;
using testing::mark;
using testing::page_words;
using testing::set_page_entry;

// Turns an expected throw into a value. If body returns normally, the test is marked as failed but
// goes on, and the empty error gives the caller something to compare. Exceptions of other types
// pass through.
template <class Body>
PdfError error_of(Body body) {
  try {
    body();
  } catch (const PdfError& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return PdfError::other("");
}

TEST(RotatePage, AddsToTheEffectiveRotationModulo360) {
  // The largest multiple of 90 less a quarter turn: 270 modulo 360.
  constexpr auto kHuge = std::numeric_limits<std::int64_t>::max() / 90 * 90 - 90;
  struct Case {
    std::optional<PdfObject> own, inherited;
    std::int64_t angle, stored;
  };
  // The angle is added to the present rotation and the sum brought into 0 to 270: 90 + 450 = 540
  // gives 180, and 0 - 90 gives 270. A string as own value counts as 0 and still hides the
  // inherited 90. kHuge counts as 270, so 270 + 270 = 540 gives 180; a plain 64-bit sum of 270 and
  // kHuge would overflow, so the angle has to be reduced first.
  const std::vector<Case> cases = {
      {O::integer(0), {}, -90, 270},
      {O::integer(90), {}, 450, 180},
      {{}, O::integer(90), 90, 180},        // the inherited value counts
      {O::integer(-90), {}, 0, 270},         // an own value out of range is normalised
      {O::real(45.0), {}, 90, 180},          // read as the geometry reads it: 90
      {O::string("x"), O::integer(90), 90, 90},
      {{}, {}, -720, 0},
      {O::integer(270), {}, kHuge, 180},
      {O::integer(90), {}, -kHuge, 180},
  };
  for (const auto& c : cases) {
    auto p = make_paged_doc({"one"});
    if (c.own) set_page_entry(p.doc, p.pages[0], "Rotate", *c.own);
    if (c.inherited) set_page_entry(p.doc, p.doc.pages_dict().first, "Rotate", *c.inherited);
    page::rotate_page(p.doc, 0, c.angle);
    EXPECT_EQ(p.doc.resolve_id(p.pages[0]).get_i64("Rotate"), c.stored) << c.angle;
  }
}

TEST(RotatePage, RejectsAnglesAndIndicesInThatOrder) {
  auto p = make_paged_doc({"one"});
  // Page 5 does not exist either, so the message shows that the angle is checked before the index.
  for (std::int64_t angle : {45, -30, 1}) {
    auto e = error_of([&] { page::rotate_page(p.doc, 5, angle); });
    EXPECT_EQ(e.message(), "Invalid rotation angle " + std::to_string(angle) + ", must be a multiple of 90");
  }
  auto e = error_of([&] { page::rotate_page(p.doc, 1, 90); });
  EXPECT_EQ(e.message(), "Invalid page index: 1 (document has 1 pages)");
  EXPECT_EQ(p.doc.resolve_id(p.pages[0]).get("Rotate"), nullptr);
}

TEST(ExtractPages, BuildsNewDocumentsInTheRequestedOrder) {
  auto p = make_paged_doc({"alpha", "beta", "gamma"});
  p.doc.version = "1.4";
  ObjectId title = p.doc.add_object(O::string("indirect"));
  // Of these entries only Author, a direct string, is carried over; the indirect Title and the
  // integer Pages are dropped. The explicit length 4 is needed because the string holds a zero
  // byte.
  p.doc.trailer.set("Info", O::reference(p.doc.add_object(O::dict({
                                {"Author", O::string(std::string("\xFE\xFF\x00X", 4))},
                                {"Title", O::reference(title)},
                                {"Pages", O::integer(3)},
                            }))));
  Document out = page::extract_pages(p.doc, {2, 0});
  EXPECT_EQ(page_words(out), (std::vector<std::string>{"gamma", "alpha"}));
  EXPECT_EQ(out.version, "1.4");
  // The Info takes the first free number, its string bytes unchanged.
  EXPECT_EQ(out.trailer.get("Info")->as_reference(), (ObjectId{3, 0}));
  const PdfObject& info = out.resolve_id({3, 0});
  EXPECT_EQ(info.get("Author")->as_string(), std::string("\xFE\xFF\x00X", 4));
  EXPECT_EQ(info.get("Title"), nullptr);
  EXPECT_EQ(info.get("Pages"), nullptr);
  EXPECT_EQ(out.get_object(out.root())->get("Outlines"), nullptr);
  EXPECT_EQ(page_words(p.doc), (std::vector<std::string>{"alpha", "beta", "gamma"})) << "source unchanged";
}

TEST(ReorderInPlace, PagesTakeWhatTheyInheritedAndEverythingElseStays) {
  auto p = make_paged_doc({"alpha", "beta", "gamma"}, true);
  // root -> [mid -> [alpha, beta], gamma], mid giving its pages a smaller box.
  const ObjectId root = p.doc.get_object(p.doc.root())->get("Pages")->as_reference();
  const ObjectId mid = p.doc.add_object(O::dict({{"Type", O::name("Pages")},
                                                 {"Kids", O::array({O::reference(p.pages[0]), O::reference(p.pages[1])})},
                                                 {"Count", O::integer(2)},
                                                 {"Parent", O::reference(root)},
                                                 {"MediaBox", O::array({O::integer(0), O::integer(0), O::integer(300), O::integer(300)})},
                                                 {"Rotate", O::integer(90)}}));
  set_page_entry(p.doc, p.pages[0], "Parent", O::reference(mid));
  set_page_entry(p.doc, p.pages[1], "Parent", O::reference(mid));
  set_page_entry(p.doc, p.pages[1], "Rotate", O::integer(180));
  p.doc.get_object_mut(root)->dict_if()->set("Kids", O::array({O::reference(mid), O::reference(p.pages[2])}));
  const ObjectId other = p.doc.add_object(O::string("kept"));
  ASSERT_EQ(page_words(p.doc), (std::vector<std::string>{"alpha", "beta", "gamma"}));

  // The order lists old indices, so {2, 0, 1} puts gamma first. The tree is flattened: mid is
  // deleted and the pages hang straight from root, so alpha must be given what mid supplied, the
  // box and the Rotate of 90. Beta's own 180 wins over mid's value. The pages keep their object
  // ids.
  page::reorder_pages_in_place(p.doc, {2, 0, 1});
  EXPECT_EQ(page_words(p.doc), (std::vector<std::string>{"gamma", "alpha", "beta"}));
  EXPECT_EQ(p.doc.collect_page_refs(), (std::vector<ObjectId>{p.pages[2], p.pages[0], p.pages[1]}));
  const PdfObject& alpha = p.doc.resolve_id(p.pages[0]);
  EXPECT_EQ(alpha.get("Parent")->as_reference(), root);
  EXPECT_EQ(*alpha.get("MediaBox"), O::array({O::integer(0), O::integer(0), O::integer(300), O::integer(300)}));
  EXPECT_EQ(*alpha.get("Rotate"), O::integer(90));
  EXPECT_EQ(*p.doc.resolve_id(p.pages[1]).get("Rotate"), O::integer(180));  // its own stays
  EXPECT_TRUE(alpha.get("Resources"));
  EXPECT_EQ(p.doc.page_info(1).width, 300);
  EXPECT_FALSE(p.doc.get_object(mid));
  EXPECT_EQ(*p.doc.resolve_id(root).get("Count"), O::integer(3));
  EXPECT_EQ(p.doc.resolve_id(other), O::string("kept"));
}

TEST(ReorderInPlace, ATreePastTheWalksDepthIsLeftAlone) {
  auto p = make_paged_doc({"deep"});
  const ObjectId root = p.doc.get_object(p.doc.root())->get("Pages")->as_reference();
  ObjectId below = p.pages[0];
  // Builds the tree from the page upwards, wrapping it in 300 single-child nodes before root is
  // pointed at the topmost.
  for (int i = 0; i < 300; ++i) {
    const ObjectId node = p.doc.add_object(
        O::dict({{"Type", O::name("Pages")}, {"Kids", O::array({O::reference(below)})}, {"Count", O::integer(1)}}));
    set_page_entry(p.doc, below, "Parent", O::reference(node));
    below = node;
  }
  p.doc.get_object_mut(root)->dict_if()->set("Kids", O::array({O::reference(below)}));
  const Bytes before = p.doc.to_bytes();
  // Sized from page_count, so the order is a valid permutation whether that is 0 or 1, and the
  // depth of the tree is what gets refused.
  const std::vector<std::size_t> all(p.doc.page_count(), 0);
  EXPECT_EQ(error_of([&] { page::reorder_pages_in_place(p.doc, all); }).message(),
            "Invalid or corrupted PDF structure: page tree too deep or too large to reorder");
  EXPECT_EQ(p.doc.to_bytes(), before);
  // The order is checked before the tree is walked: a repeated index gives the permutation error
  // even here.
  EXPECT_EQ(error_of([&] { page::reorder_pages_in_place(p.doc, {0, 0}); }).message(),
            "Invalid page order: not a permutation");
}

TEST(ExtractPages, RepeatedIndexGivesIndependentCopies) {
  auto p = make_paged_doc({"alpha", "beta"});
  Document out = page::extract_pages(p.doc, {0, 0});
  const auto& pages = out.collect_page_refs();
  ASSERT_EQ(pages.size(), 2u);
  auto contents = [&](std::size_t i) { return out.resolve_id(pages[i]).get("Contents")->as_reference(); };
  // The two copies of page 0 share no content stream, and turning the first must leave the second
  // at 0.
  EXPECT_NE(contents(0), contents(1));
  page::rotate_page(out, 0, 90);
  EXPECT_EQ(out.page_info(1).rotation, 0);
}

TEST(ExtractPages, BadIndexFailsBeforeAnythingIsBuilt) {
  auto p = make_paged_doc({"a", "b", "c"});
  const auto before = p.doc.next_id;
  // The first bad index, 5, is the one reported, not 7. An unchanged next_id shows that nothing
  // was added to the source.
  auto e = error_of([&] { page::extract_pages(p.doc, {0, 5, 7}); });
  EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
  EXPECT_EQ(e.message(), "Invalid page index: 5 (document has 3 pages)");
  EXPECT_EQ(p.doc.next_id, before);
  Document empty = page::extract_pages(p.doc, {});
  EXPECT_EQ(empty.page_count(), 0u);
  EXPECT_EQ(empty.trailer.get("Info"), nullptr);
  EXPECT_EQ(page_words(page::reorder_pages(p.doc, {1, 2, 0})), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(SplitPages, CutsIntoRunsAndChecksTheirArguments) {
  auto five = make_paged_doc({"a", "b", "c", "d", "e"});
  auto parts = page::split_every(five.doc, 2);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(page_words(parts[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(page_words(parts[1]), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(page_words(parts[2]), (std::vector<std::string>{"e"}));
  // The number of runs cannot be worked out as (pages + size - 1) / size: with this size the sum
  // wraps to 3 and the result would be 0 documents instead of 1.
  EXPECT_EQ(page::split_every(five.doc, std::numeric_limits<std::size_t>::max()).size(), 1u);
  EXPECT_TRUE(page::split_every(make_paged_doc({}).doc, 3).empty());
  EXPECT_EQ(error_of([&] { page::split_every(five.doc, 0); }).message(), "pages_per_chunk must be > 0");

  auto two = make_paged_doc({"a", "b"});
  auto [first, second] = page::split_at(two.doc, 1);
  EXPECT_EQ(page_words(first), (std::vector<std::string>{"a"}));
  EXPECT_EQ(page_words(second), (std::vector<std::string>{"b"}));
  // Both halves must have a page, so with two pages the only valid index is 1.
  for (std::size_t k : {0, 2}) {
    auto e = error_of([&] { page::split_at(two.doc, k); });
    EXPECT_EQ(e.message(), "Split index " + std::to_string(k) + " out of range for 2 pages");
  }
}

TEST(InsertPages, InsertsInListOrderAndStopsAtABadIndex) {
  auto target = make_paged_doc({"one", "two"});
  auto source = make_paged_doc({"x", "y", "z"});
  page::insert_pages_from(target.doc, 0, source.doc, {2, 0});
  EXPECT_EQ(page_words(target.doc), (std::vector<std::string>{"z", "x", "one", "two"}));
  page::insert_pages_from(target.doc, 99, source.doc, {1});
  EXPECT_EQ(page_words(target.doc).back(), "y");

  // Pages go in one after another with no rollback: index 0 is inserted before 7 is refused, so a
  // second x stays in the target.
  auto e = error_of([&] { page::insert_pages_from(target.doc, 1, source.doc, {0, 7}); });
  EXPECT_EQ(e.message(), "Invalid page index: 7 (document has 3 pages)");
  EXPECT_EQ(page_words(target.doc), (std::vector<std::string>{"z", "x", "x", "one", "two", "y"}));
}

TEST(MergeDocuments, AppendsPagesAndShiftsTheSourceOutline) {
  auto target = make_paged_doc({"t0", "t1", "t2", "t3"});
  auto source = make_paged_doc({"s0", "s1", "s2"});
  bookmarks::set_bookmarks(target.doc, {mark("Target", 2)});
  bookmarks::set_bookmarks(source.doc, {mark("Source", 1)});
  page::merge_from(target.doc, source.doc);
  EXPECT_EQ(page_words(target.doc), (std::vector<std::string>{"t0", "t1", "t2", "t3", "s0", "s1", "s2"}));
  auto outline = bookmarks::get_bookmarks(target.doc);
  ASSERT_EQ(outline.size(), 2u);
  EXPECT_EQ(outline[0].title, "Target");
  EXPECT_EQ(outline[0].page_index, 2u);
  EXPECT_EQ(outline[1].title, "Source");
  // Source page 1 comes after the target's four pages, so its bookmark moves to 4 + 1 = 5.
  EXPECT_EQ(outline[1].page_index, 5u);
}

TEST(MergeDocuments, SourceWithoutOutlineLeavesTheTargetOutline) {
  auto target = make_paged_doc({"t0"});
  auto source = make_paged_doc({"s0"});
  bookmarks::set_bookmarks(target.doc, {mark("Kept", 0)});
  // Copied before the append, since a source without bookmarks must leave the target's Outlines
  // entry exactly as it was.
  const PdfObject outlines = *target.doc.get_object(target.doc.root())->get("Outlines");
  merge::append_document_pages(target.doc, source.doc);
  EXPECT_EQ(*target.doc.get_object(target.doc.root())->get("Outlines"), outlines);
  EXPECT_EQ(target.doc.page_count(), 2u);
}

TEST(MergeDocuments, InfoDictionaryReadsOnlyAnIndirectDictionary) {
  auto p = make_paged_doc({"a"});
  EXPECT_TRUE(merge::get_info_dict(p.doc).empty());
  // A missing Info and one written directly in the trailer both give an empty dictionary, but a
  // reference to an object that does not exist throws. extract_pages treats that last case as no
  // Info and goes on.
  p.doc.trailer.set("Info", O::dict({{"Title", O::string("direct")}}));
  EXPECT_TRUE(merge::get_info_dict(p.doc).empty());
  p.doc.trailer.set("Info", O::reference({77, 0}));
  EXPECT_EQ(error_of([&] { merge::get_info_dict(p.doc); }).kind(), PdfError::Kind::ObjectNotFound);
  EXPECT_EQ(page::extract_pages(p.doc, {0}).trailer.get("Info"), nullptr) << "the failure is ignored";
}

}  // namespace
}  // namespace quira

/*
 * Checks copying pages between documents: which objects come along, which ids they get and what
 * becomes of references to pages, parents and missing objects. A new target holds the page tree
 * root as object 1 and the catalog as object 2, so the first copied page is object 3, and the
 * objects it uses follow in the order they are reached. The copy stores objects first and lists
 * the page in the tree afterwards, so a failure may leave objects behind but no listed page. Tests
 * call copy_page directly or go through extract_pages for several pages.
 */
#include "pages/deep_copy.h"

#include <gtest/gtest.h>

#include "pages/page_ops.h"
#include "pages/pages_fixtures.h"
#include "pdf/error.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::add_annotation;
using testing::make_paged_doc;
using testing::set_page_entry;

// The object must exist and hold the key, as neither pointer is checked.
ObjectId ref_at(const Document& doc, ObjectId id, std::string_view key) {
  return doc.get_object(id)->get(key)->as_reference();
}

// Goes through the object table and not the page tree, so a stray copy that no page tree lists is
// counted too.
std::size_t count_type(const Document& doc, std::string_view type) {
  std::size_t n = 0;
  for (const auto& [id, object] : doc.objects())
    if (object.dict_if() && object.get_name("Type") == type) ++n;
  return n;
}

// Keys are visited in alphabetical order, not in the order they were set: Annots was added last
// but is copied before Contents. This gives page 3, annotation 4, appearance 5, contents 6,
// resources 7 and font 8, which leaves next_id at 9.
TEST(DeepCopy, NumbersObjectsInPreOrderFromThree) {
  auto src = make_paged_doc({"one"});
  const ObjectId page = src.pages[0];
  ObjectId appearance = src.doc.add_object(O::stream({}, Bytes{'q', ' ', 'Q'}));
  add_annotation(src.doc, page,
                 {{"Subtype", O::name("Text")},
                  {"AP", O::dict({{"N", O::reference(appearance)}})},
                  {"P", O::reference(page)}});

  Document target = Document::create();
  merge::copy_page(target, src.doc, page);
  // Page, then Annots (the annotation, its appearance), Contents, Resources, font.
  EXPECT_EQ(target.collect_page_refs(), (std::vector<ObjectId>{{3, 0}}));
  const PdfObject& copy = target.resolve_id({3, 0});
  ObjectId annot = copy.get("Annots")->as_array()[0].as_reference();
  EXPECT_EQ(annot, (ObjectId{4, 0}));
  EXPECT_EQ(ref_at(target, annot, "P"), (ObjectId{3, 0})) << "the P cycle ends at the new page";
  EXPECT_EQ(target.get_object(annot)->get("AP")->get("N")->as_reference(), (ObjectId{5, 0}));
  EXPECT_EQ(ref_at(target, {3, 0}, "Contents"), (ObjectId{6, 0}));
  EXPECT_EQ(ref_at(target, {3, 0}, "Resources"), (ObjectId{7, 0}));
  EXPECT_EQ(target.get_object({7, 0})->get("Font")->get("F1")->as_reference(), (ObjectId{8, 0}));
  EXPECT_EQ(target.next_id, 9u);
  EXPECT_EQ(count_type(target, "Page"), 1u);
  EXPECT_EQ(ref_at(target, {3, 0}, "Parent"), (ObjectId{1, 0}));
  EXPECT_EQ(target.get_object({1, 0})->get_i64("Count"), 1);
}

// An object is shared only within the copy of one page, so the font that both source pages use
// appears twice in the extract.
TEST(DeepCopy, SharedFontIsCopiedOncePerPage) {
  auto src = make_paged_doc({"one", "two"});
  Document out = page::extract_pages(src.doc, {0, 1});
  EXPECT_EQ(count_type(out, "Font"), 2u);
  EXPECT_EQ(testing::page_words(out), (std::vector<std::string>{"one", "two"}));
}

TEST(DeepCopy, InheritedAttributesArePushedDownAfterThePage) {
  auto src = make_paged_doc({"one"}, /*inherit=*/true);
  // Rotate is set on the source's page tree root and not on the page. The copy leaves that parent
  // behind, so inherited values have to be written into the page itself or they would be lost.
  set_page_entry(src.doc, src.doc.pages_dict().first, "Rotate", O::integer(90));
  Document target = Document::create();
  merge::copy_page(target, src.doc, src.pages[0]);
  const PdfObject& copy = target.resolve_id({3, 0});
  ASSERT_NE(copy.get("MediaBox"), nullptr);
  EXPECT_EQ(copy.get("MediaBox")->as_array()[2].as_i64(), 612);
  EXPECT_EQ(copy.get_i64("Rotate"), 90);
  // Contents (4) comes from the page itself; the resources and font after it.
  EXPECT_EQ(ref_at(target, {3, 0}, "Contents"), (ObjectId{4, 0}));
  EXPECT_EQ(ref_at(target, {3, 0}, "Resources"), (ObjectId{5, 0}));
  EXPECT_EQ(target.page_info(0).rotation, 90);
  EXPECT_EQ(testing::page_words(target), (std::vector<std::string>{"one"}));
}

TEST(DeepCopy, CatalogAndPageTreeReferencesBecomeNull) {
  auto src = make_paged_doc({"one"});
  // Following these two references would bring a second catalog and the source's page tree into
  // the target. In an array, null takes the place of the reference, so other entries would keep
  // their index.
  set_page_entry(src.doc, src.pages[0], "Catalog", O::reference(src.doc.root()));
  set_page_entry(src.doc, src.pages[0], "Tree", O::array({O::reference(src.doc.pages_dict().first)}));
  Document target = Document::create();
  merge::copy_page(target, src.doc, src.pages[0]);
  const PdfObject& copy = target.resolve_id({3, 0});
  EXPECT_TRUE(copy.get("Catalog")->is_null());
  EXPECT_TRUE(copy.get("Tree")->as_array()[0].is_null());
  EXPECT_EQ(count_type(target, "Catalog"), 1u);
  EXPECT_EQ(count_type(target, "Pages"), 1u);
}

TEST(DeepCopy, MissingObjectFailsTheCopy) {
  auto src = make_paged_doc({"one"});
  // The small source document has no object 99. The error must come before the page is listed, so
  // that the target still has no pages.
  set_page_entry(src.doc, src.pages[0], "Resources", O::reference({99, 0}));
  Document target = Document::create();
  try {
    merge::copy_page(target, src.doc, src.pages[0]);
    FAIL() << "copy succeeded";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::ObjectNotFound);
    EXPECT_EQ(e.message(), "Object not found: 99 0 obj");
  }
  EXPECT_TRUE(target.collect_page_refs().empty());
}

// Page 0 links to page 1 (and page 1 back to page 0) through link Dests.
testing::PagedDoc linked_doc() {
  auto src = make_paged_doc({"first", "second", "third"});
  for (auto [from, to] : {std::pair{0, 1}, std::pair{1, 0}})
    add_annotation(src.doc, src.pages[from],
                   {{"Subtype", O::name("Link")},
                    {"Dest", O::array({O::reference(src.pages[to]), O::name("Fit")})}});
  return src;
}

// Returns the default id when the link leads nowhere. The page's first annotation must be a link
// with a Dest array, so the third page of linked_doc must not be asked for.
ObjectId link_target(const Document& doc, std::size_t page) {
  const PdfObject& p = doc.resolve_id(doc.collect_page_refs()[page]);
  const PdfObject& link = doc.resolve(p.get("Annots")->as_array()[0]);
  const PdfObject& dest = link.get("Dest")->as_array()[0];
  return dest.is_null() ? ObjectId{} : dest.as_reference();
}

TEST(DeepCopy, LinksLeadToCopiedPagesOrBecomeNull) {
  auto src = linked_doc();
  {
    Document out = page::extract_pages(src.doc, {0});
    EXPECT_EQ(link_target(out, 0), ObjectId{}) << "page 1 is not copied";
    EXPECT_EQ(count_type(out, "Page"), 1u);
  }
  // Whichever page is copied first links to one that has no copy yet, so both orders are tried.
  // With order {1, 0} source page 0 lands at index 1: first is 1, its link must name pages[0], and
  // the other link must name pages[1]. The count of two shows that following a link makes no extra
  // copy.
  for (auto order : {std::vector<std::size_t>{0, 1}, std::vector<std::size_t>{1, 0}}) {
    Document out = page::extract_pages(src.doc, order);
    const auto& pages = out.collect_page_refs();
    const std::size_t first = order[0] == 0 ? 0 : 1;  // where source page 0 went
    EXPECT_EQ(link_target(out, first), pages[1 - first]);
    EXPECT_EQ(link_target(out, 1 - first), pages[first]);
    EXPECT_EQ(count_type(out, "Page"), 2u);
  }
}

TEST(DeepCopy, ParentKeptWhenTheParentIsCopiedToo) {
  auto src = make_paged_doc({"one"});
  const ObjectId page = src.pages[0];
  // The pop-up is listed before its annotation; the widget's field is
  // reachable only through the widget's own /Parent.
  ObjectId popup_id{src.doc.next_id, 0};
  // Both ids are predicted so that the pop-up can name an annotation that does not exist yet. This
  // relies on each add_annotation call storing its annotation under the next id, so nothing may be
  // added between these lines and the two calls.
  ObjectId markup_id{src.doc.next_id + 1, 0};
  add_annotation(src.doc, page, {{"Subtype", O::name("Popup")}, {"Parent", O::reference(markup_id)}});
  add_annotation(src.doc, page, {{"Subtype", O::name("Text")}, {"Popup", O::reference(popup_id)}});
  ObjectId field = src.doc.add_object(O::dict({{"FT", O::name("Tx")}, {"T", O::string("name")}}));
  add_annotation(src.doc, page, {{"Subtype", O::name("Widget")}, {"Parent", O::reference(field)}});
  add_annotation(src.doc, page, {{"Subtype", O::name("Square")}, {"Parent", O::integer(4)}});

  Document target = Document::create();
  merge::copy_page(target, src.doc, page);
  // The entries follow the order of the add_annotation calls. The pop-up keeps its Parent because
  // that annotation is copied through Annots. The widget loses its Parent because the field would
  // come along through it alone, and the square loses its own because the integer 4 is no
  // reference.
  const auto& annots = target.resolve_id({3, 0}).get("Annots")->as_array();
  ASSERT_EQ(annots.size(), 4u);
  EXPECT_EQ(ref_at(target, annots[0].as_reference(), "Parent"), annots[1].as_reference());
  EXPECT_EQ(ref_at(target, annots[1].as_reference(), "Popup"), annots[0].as_reference());
  EXPECT_EQ(target.resolve(annots[2]).get("Parent"), nullptr);
  EXPECT_EQ(target.resolve(annots[3]).get("Parent"), nullptr);
  // Generation 65535 marks a reference whose target had no copy yet, as when the pop-up comes
  // before its annotation. None may remain once the copy is done.
  for (const auto& [id, object] : target.objects()) EXPECT_NE(id.gen, 65535) << "placeholder left";
  for (const auto& [id, object] : target.objects())
    if (object.dict_if() && object.get("T")) ADD_FAILURE() << "the field came along";
}

TEST(DeepCopy, LongReferenceChainCopiesWithoutRecursion) {
  // With one nested call per link, a chain this long could exhaust the stack.
  constexpr std::uint64_t kChain = 100'000;
  auto src = make_paged_doc({"one"});
  const std::uint64_t first = src.doc.next_id;
  for (std::uint64_t i = 0; i < kChain; ++i) {
    Dictionary link{{"Index", O::integer(static_cast<std::int64_t>(i))}};
    // The last link gets no Next, since the id first + 100,000 does not exist and would fail the
    // copy as a missing object.
    if (i + 1 < kChain) link.set("Next", O::reference({first + i + 1, 0}));
    src.doc.add_object(O::dict(std::move(link)));
  }
  set_page_entry(src.doc, src.pages[0], "Chain", O::reference({first, 0}));
  Document target = Document::create();
  merge::copy_page(target, src.doc, src.pages[0]);
  // Chain (key order: before Contents) takes 4 onwards, in chain order.
  EXPECT_EQ(target.get_object({4, 0})->get_i64("Index"), 0);
  // Link i is object 4 + i, so the last one, with Index 99,999, is object 100,003.
  EXPECT_EQ(target.get_object({4 + kChain - 1, 0})->get_i64("Index"), static_cast<std::int64_t>(kChain - 1));
  // Catalog and page tree root, the page, the chain, then contents, resources and font: 2 + 1 +
  // 100,000 + 3 = 100,006 objects.
  EXPECT_EQ(target.objects().size(), 2 + 1 + kChain + 3);
}

TEST(DeepCopy, InsertPositionIsClampedAndCountRepaired) {
  auto src = make_paged_doc({"one"});
  Document target = Document::create();
  // A name cannot be counted up from, so the copy has to replace it with a proper number, which is
  // 2 after both calls. Position 40 is past the end each time and is cut back to the number of
  // pages present.
  target.get_object_mut({1, 0})->dict_if()->set("Count", O::name("bad"));
  merge::copy_page_at(target, src.doc, src.pages[0], 40);
  merge::copy_page_at(target, src.doc, src.pages[0], 40);
  EXPECT_EQ(target.page_count(), 2u);
  EXPECT_EQ(target.get_object({1, 0})->get_i64("Count"), 2);
  EXPECT_EQ(merge::get_pages_id(target), (ObjectId{1, 0}));
}

TEST(DeepCopy, TargetWithoutPagesFailsAfterCopying) {
  auto src = make_paged_doc({"one"});
  Document target = Document::create();
  // Object 2 is the target's catalog. That it has no Pages is noticed only when the page is to be
  // listed, by which time object 3 is already stored.
  target.get_object_mut({2, 0})->dict_if()->remove("Pages");
  try {
    merge::copy_page(target, src.doc, src.pages[0]);
    FAIL() << "copy succeeded";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Invalid or corrupted PDF structure: Missing /Pages in catalog");
  }
  EXPECT_NE(target.get_object({3, 0}), nullptr) << "the page object was copied first";
}

}  // namespace
}  // namespace quira

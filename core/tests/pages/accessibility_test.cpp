/*
 * Checks how a PDF's tag tree is read and which accessibility findings follow from the catalog,
 * the tree, the title and the pages. Each test starts from a small paged document and edits its
 * catalog in place; element() stores structure elements that belong to no tree yet, and
 * install_tree() makes them reachable from the catalog. Elements that are not linked this way do
 * not show up in the tree or in the findings. Findings are compared by code, in their order, and
 * then by message.
 */
#include "pages/accessibility.h"

#include <gtest/gtest.h>

#include "pages/pages_fixtures.h"
#include "pages/structure_tree.h"

namespace quira {
namespace {

using O = PdfObject;
using tags::StructureType;
using Kind = StructureType::Kind;

// Needs a document whose root is a dictionary, since the result of dict_if is dereferenced without
// a check. The reference leads into the document, so set() on it changes the catalog itself.
Dictionary& catalog(Document& doc) { return *doc.get_object_mut(doc.root())->dict_if(); }

// A tree root over the given kids, linked from the catalog.
void install_tree(Document& doc, PdfObject kids) {
  // The root is stored as an object of its own and linked by reference, because a direct root
  // dictionary is not read. A second call points the catalog to a new root, while the objects of
  // the former tree stay in the document.
  ObjectId root = doc.add_object(O::dict({{"Type", O::name("StructTreeRoot")}, {"K", std::move(kids)}}));
  catalog(doc).set("StructTreeRoot", O::reference(root));
}

// S is set last, so type wins over an S given in extra. The element joins a tree only when the /K
// of the root or of another element refers to the returned id.
ObjectId element(Document& doc, const char* type, Dictionary extra = {}) {
  extra.set("S", O::name(type));
  return doc.add_object(O::dict(std::move(extra)));
}

TEST(StructureTree, ReadsElementsAndSkipsWhatIsNoElement) {
  auto p = testing::make_paged_doc({"a"});
  auto& doc = p.doc;
  ObjectId alt = doc.add_object(O::string("indirect"));
  ObjectId figure = element(doc, "Figure", {{"Alt", O::reference(alt)}});
  ObjectId heading = element(doc, "Heading", {{"K", O::integer(0)}});
  // The length 4 is passed because the UTF-16 text holds a zero byte, at which a plain literal
  // would be cut. Of the two entries in K, the integer yields no child, while the MCR dictionary
  // becomes a child of kind NonStruct.
  ObjectId para = element(doc, "P",
                          {{"Lang", O::string("de")},
                           {"ActualText", O::string(std::string("\xFE\xFF\x00\xE9", 4))},
                           {"K", O::array({O::integer(3), O::dict({{"Type", O::name("MCR")}, {"MCID", O::integer(1)}})})}});
  ObjectId doc_element = element(doc, "Document",
                                 {{"K", O::array({O::reference(figure), O::reference(heading), O::reference(para)})}});
  install_tree(doc, O::reference(doc_element));
  auto tree = tags::get_structure_tree(doc);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].struct_type.kind(), Kind::Document);
  ASSERT_EQ(tree[0].children.size(), 3u);
  const auto& fig = tree[0].children[0];
  EXPECT_EQ(fig.struct_type.display_name(), "Figure");
  EXPECT_EQ(fig.alt, std::nullopt) << "a reference to a string counts as missing";
  // Heading matches no built-in kind, so it is kept as Custom under its own name. Its K is a bare
  // integer, which is marked content and not a child.
  EXPECT_EQ(tree[0].children[1].struct_type, StructureType::from_str("Heading"));
  EXPECT_EQ(tree[0].children[1].struct_type.kind(), Kind::Custom);
  EXPECT_TRUE(tree[0].children[1].children.empty());
  const auto& p_element = tree[0].children[2];
  EXPECT_EQ(p_element.lang, "de");
  EXPECT_EQ(p_element.actual_text, "é");
  ASSERT_EQ(p_element.children.size(), 1u);
  EXPECT_EQ(p_element.children[0].struct_type.kind(), Kind::NonStruct);

  catalog(doc).set("StructTreeRoot", O::dict({{"K", O::reference(doc_element)}}));
  EXPECT_TRUE(tags::get_structure_tree(doc).empty()) << "a direct root is not read";
  // A direct dictionary is accepted inside an element's K array, as with the MCR entry above, but
  // not as the K of the root.
  install_tree(doc, O::dict({{"S", O::name("P")}}));
  EXPECT_TRUE(tags::get_structure_tree(doc).empty()) << "a direct K dictionary on the root";
}

TEST(StructureTree, CyclesAndDeepNestingEnd) {
  auto p = testing::make_paged_doc({"a"});
  auto& doc = p.doc;
  // The ids are worked out in advance so that the two elements can refer to each other. The next
  // two objects added must be these elements, in this order. The child lists both its parent and
  // itself, and both links are cut, which leaves it without children.
  ObjectId parent{doc.next_id, 0};
  ObjectId child{doc.next_id + 1, 0};
  element(doc, "Sect", {{"K", O::reference(child)}});
  element(doc, "Figure", {{"K", O::array({O::reference(parent), O::reference(child)})}});
  install_tree(doc, O::reference(parent));
  auto tree = tags::get_structure_tree(doc);
  ASSERT_EQ(tree.size(), 1u);
  ASSERT_EQ(tree[0].children.size(), 1u);
  EXPECT_TRUE(tree[0].children[0].children.empty());

  constexpr std::uint64_t kLevels = 100'000;
  const std::uint64_t first = doc.next_id;
  // Each level points to the id after its own. The last one points to first + 100,000, the id that
  // the root stored by install_tree then takes.
  for (std::uint64_t i = 0; i < kLevels; ++i) element(doc, "Div", {{"K", O::reference({first + i + 1, 0})}});
  install_tree(doc, O::reference({first, 0}));
  auto deep = tags::get_structure_tree(doc);
  std::size_t depth = 0;
  // Goes down the first children in a loop, not by recursion, and counts the levels that hold an
  // element.
  for (const auto* level = &deep; !level->empty(); level = &(*level)[0].children) ++depth;
  EXPECT_EQ(depth, tags::kMaxStructureDepth);
}

TEST(Accessibility, TaggedAndLanguageRules) {
  struct Case {
    Dictionary entries;
    bool tagged;
    bool has_lang;
  };
  // A StructTreeRoot key makes the document tagged even when its value is null and Marked is
  // false. Without the key, Marked must be the boolean true; the integer 1 does not count. Lang is
  // present when it is a string, even an empty one, while a name is ignored.
  const std::vector<Case> cases = {
      {{{"MarkInfo", O::dict({{"Marked", O::boolean(true)}})}}, true, false},
      {{{"StructTreeRoot", O::null()}, {"MarkInfo", O::dict({{"Marked", O::boolean(false)}})}}, true, false},
      {{{"MarkInfo", O::dict({{"Marked", O::integer(1)}})}, {"Lang", O::string("")}}, false, true},
      {{{"Lang", O::name("en")}}, false, false},
  };
  for (const auto& c : cases) {
    auto p = testing::make_paged_doc({"a"});
    for (const auto& e : c.entries) catalog(p.doc).set(e.key, e.value);
    EXPECT_EQ(tags::is_tagged(p.doc), c.tagged);
    EXPECT_EQ(tags::get_lang(p.doc).has_value(), c.has_lang);
  }
  auto p = testing::make_paged_doc({"a"});
  // MarkInfo is followed through a reference, unlike an element's Alt, where a reference counts as
  // missing.
  ObjectId mark = p.doc.add_object(O::dict({{"Marked", O::boolean(true)}}));
  catalog(p.doc).set("MarkInfo", O::reference(mark));
  EXPECT_TRUE(tags::is_tagged(p.doc));
}

// Keeps order and duplicates, so two elements without alternate text show up as two codes.
std::vector<std::string> codes(const std::vector<tags::AccessibilityIssue>& issues) {
  std::vector<std::string> out;
  for (const auto& i : issues) out.push_back(i.code);
  return out;
}

// A Letter page showing one large image and no text.
void add_scanned_page(Document& doc) {
  // 612 by 792 pt is 8.5 by 11 inches, so 2550 by 3300 pixels are 300 per inch. The stream has no
  // pixel data and the page gets no content stream: the image's entries and its place in
  // /Resources are enough for the finding.
  ObjectId image = doc.add_object(O::stream({{"Subtype", O::name("Image")}, {"Width", O::integer(2550)},
                                             {"Height", O::integer(3300)}, {"ColorSpace", O::name("DeviceGray")},
                                             {"BitsPerComponent", O::integer(8)}},
                                            Bytes{}));
  ObjectId page = doc.add_page(612, 792);
  doc.get_object_mut(page)->dict_if()->set("Resources",
                                           O::dict({{"XObject", O::dict({{"Im0", O::reference(image)}})}}));
}

TEST(Accessibility, FindingsInTheirOrderWithTheirTexts) {
  auto p = testing::make_paged_doc({"text"});
  // Text of spaces alone counts as missing, for this title as well as for the figure's Alt below.
  p.doc.set_info("Title", "   ");
  ObjectId figure = element(p.doc, "Figure", {{"Alt", O::string(" ")}});
  ObjectId formula = element(p.doc, "Formula");
  catalog(p.doc).set("StructTreeRoot", O::integer(0));
  add_scanned_page(p.doc);
  p.doc.add_page(612, 792);  // blank, without images
  auto issues = tags::check_accessibility(p.doc);
  EXPECT_EQ(codes(issues), (std::vector<std::string>{"NO_LANG", "NO_TITLE", "SCANNED_PAGE"}))
      << "tagged by the key alone; the tree is not readable";

  // Figure and formula were stored but not linked in the first round, so they gave no finding. Now
  // both are in the tree, the figure one level down, and their findings follow the tree's order.
  // Setting Lang takes away NO_LANG.
  install_tree(p.doc, O::array({O::reference(element(p.doc, "Sect", {{"K", O::array({O::reference(figure)})}})),
                                O::reference(formula)}));
  catalog(p.doc).set("Lang", O::string("en"));
  issues = tags::check_accessibility(p.doc);
  ASSERT_EQ(codes(issues), (std::vector<std::string>{"NO_TITLE", "MISSING_ALT", "MISSING_ALT", "SCANNED_PAGE"}));
  EXPECT_EQ(issues[0].message, "Document title is missing from metadata.");
  EXPECT_EQ(issues[1].message, "Figure element is missing alternate text (/Alt).");
  EXPECT_EQ(issues[2].message, "Formula element is missing alternate text (/Alt).");
  EXPECT_EQ(issues[3].message, "Page appears to be image-only. Run OCR for searchable text.");
  // Page indexes are zero-based: the text page is 0 and the scanned page 1. The blank page 2 gives
  // no finding.
  EXPECT_EQ(issues[3].page, 1u);
  EXPECT_EQ(tags::severity_text(issues[3].severity), std::string("info"));
  EXPECT_EQ(tags::severity_text(issues[0].severity), std::string("warning"));
}

TEST(Accessibility, UntaggedDocumentGetsTheDocumentFindings) {
  auto p = testing::make_paged_doc({"text"});
  auto issues = tags::check_accessibility(p.doc);
  ASSERT_EQ(codes(issues), (std::vector<std::string>{"NOT_TAGGED", "NO_LANG", "NO_TITLE"}));
  EXPECT_EQ(issues[0].message, "Document is not tagged. Screen readers may not read content in logical order.");
  EXPECT_EQ(issues[1].message, "Document language (/Lang) is not set.");

  // Marked clears NOT_TAGGED even without a structure tree.
  catalog(p.doc).set("MarkInfo", O::dict({{"Marked", O::boolean(true)}}));
  catalog(p.doc).set("Lang", O::string("en"));
  p.doc.set_info("Title", "Report");
  EXPECT_TRUE(tags::check_accessibility(p.doc).empty());
}

}  // namespace
}  // namespace quira

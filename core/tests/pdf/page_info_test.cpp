/*
 * Checks how a page's boxes, rotation and user unit are worked out from its dictionary and the
 * Pages nodes above it. Each test builds a small tree in a fresh document, then has PageInfo read
 * the page, following /Parent references through that document. The cases settle which entries are
 * inherited, when a bad value ends the search, and which defaults apply.
 */
#include "pdf/page_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pdf/document.h"

namespace quira {
namespace {

using O = PdfObject;
using page::Box;
using page::PageInfo;

PdfObject numbers(std::initializer_list<double> values) {
  PdfObject::Array items;
  for (double v : values) items.push_back(O::real(v));
  return O::array(std::move(items));
}

// A page (object 11) under a chain of `depth` Pages nodes 100, 101, ...;
// `page_entries` go on the page, `parent_entries` on its direct parent and
// `top_entries` on the topmost node.
struct Tree {
  Document doc = Document::create();
  // Passed to PageInfo directly; make_tree does not store it in doc, so only the Pages nodes can
  // be reached by reference.
  PdfObject page;
};

Tree make_tree(std::vector<std::pair<std::string, PdfObject>> page_entries,
               std::vector<std::pair<std::string, PdfObject>> parent_entries = {}, int depth = 1,
               std::vector<std::pair<std::string, PdfObject>> top_entries = {}) {
  Tree t;
  // Level 0 is the page's direct parent and each node points one number up: a depth of 3 gives 100
  // to 101 to 102, and the last has no /Parent.
  for (int level = 0; level < depth; ++level) {
    Dictionary node{{"Type", O::name("Pages")}};
    if (level + 1 < depth) node.set("Parent", O::reference({static_cast<std::uint64_t>(101 + level), 0}));
    if (level == 0)
      for (auto& [k, v] : parent_entries) node.set(k, v);
    // At depth 1 the direct parent is also the topmost node, so an entry given in both lists takes
    // its value from top_entries, set last.
    if (level + 1 == depth)
      for (auto& [k, v] : top_entries) node.set(k, v);
    t.doc.set_object({static_cast<std::uint64_t>(100 + level), 0}, O::dict(std::move(node)));
  }
  Dictionary page{{"Type", O::name("Page")}, {"Parent", O::reference({100, 0})}};
  for (auto& [k, v] : page_entries) page.set(k, v);
  t.page = O::dict(std::move(page));
  return t;
}

// Reads the tree afresh on each call, so objects put into the document after make_tree count.
PageInfo info_of(const Tree& t) { return PageInfo::from_page_object(t.page, t.doc); }

TEST(PageGeometry, MediaBoxDefaultsAndInheritance) {
  struct Case {
    const char* name;
    Tree tree;
    Box media;
  };
  std::vector<Case> cases;
  cases.push_back({"none anywhere", make_tree({}), {0, 0, 612, 792}});
  cases.push_back({"inherited", make_tree({}, {{"MediaBox", numbers({0, 0, 300, 400})}}), {0, 0, 300, 400}});
  // A malformed box on the page does not fall back to the parent's: the result is the default 612
  // by 792, not the inherited 1 by 1.
  cases.push_back({"three numbers stop the search",
                   make_tree({{"MediaBox", numbers({0, 0, 300})}}, {{"MediaBox", numbers({0, 0, 1, 1})}}),
                   {0, 0, 612, 792}});
  cases.push_back({"a name among them",
                   make_tree({{"MediaBox", O::array({O::integer(0), O::integer(0), O::name("A"), O::integer(4)})}},
                             {{"MediaBox", numbers({0, 0, 1, 1})}}),
                   {0, 0, 612, 792}});
  cases.push_back({"extra numbers ignored", make_tree({{"MediaBox", numbers({0, 0, 612, 792, 99})}}),
                   {0, 0, 612, 792}});
  cases.push_back({"kept unsorted", make_tree({{"MediaBox", numbers({612, 792, 0, 0})}}), {612, 792, 0, 0}});
  for (const auto& c : cases) {
    auto info = info_of(c.tree);
    EXPECT_EQ(info.media_box, c.media) << c.name;
    // The absolute difference keeps the width positive for a box stored with its corners swapped:
    // 0 - 612 gives 612.
    EXPECT_EQ(info.width, std::fabs(c.media[2] - c.media[0])) << c.name;
  }
}

TEST(PageGeometry, MediaBoxThroughReference) {
  auto t = make_tree({{"MediaBox", O::reference({50, 0})}});
  t.doc.set_object({50, 0}, numbers({0, 0, 200, 100}));
  EXPECT_EQ(info_of(t).media_box, (Box{0, 0, 200, 100}));
}

// Each number its own object, on the page and inherited; a reference to
// something that is no number spoils the box as a name does.
TEST(PageGeometry, BoxNumbersThroughReferences) {
  // Makes an array of four references to consecutive objects, so refs(50) covers 50 to 53 and
  // refs(54) covers 54 to 57.
  auto refs = [](std::uint64_t first) {
    PdfObject::Array items;
    for (std::uint64_t k = 0; k < 4; ++k) items.push_back(O::reference({first + k, 0}));
    return O::array(std::move(items));
  };
  auto t = make_tree({{"MediaBox", refs(50)}, {"TrimBox", refs(50)}}, {{"CropBox", refs(54)}});
  const double values[] = {0, 0, 200, 100, 10, 20, 150, 90};
  for (std::uint64_t k = 0; k < 8; ++k) t.doc.set_object({50 + k, 0}, O::real(values[k]));
  auto info = info_of(t);
  EXPECT_EQ(info.media_box, (Box{0, 0, 200, 100}));
  EXPECT_EQ(info.crop_box, (Box{10, 20, 150, 90}));
  EXPECT_EQ(info.trim_box, (Box{0, 0, 200, 100}));
  EXPECT_EQ(info.width, 200);
  // Object 52 is the third number of the MediaBox and 56 the third of the CropBox. Spoiling them
  // brings back the default MediaBox, but leaves the CropBox empty, since it has no default here.
  t.doc.set_object({52, 0}, O::name("A"));
  t.doc.set_object({56, 0}, O::null());
  info = info_of(t);
  EXPECT_EQ(info.media_box, (Box{0, 0, 612, 792}));
  EXPECT_EQ(info.crop_box, std::nullopt);
}

// Both boxes sit on the parent, but only the CropBox reaches the page.
TEST(PageGeometry, CropBoxInheritsOtherBoxesDoNot) {
  auto t = make_tree({}, {{"CropBox", numbers({10, 10, 200, 200})}, {"TrimBox", numbers({1, 1, 2, 2})}});
  auto info = info_of(t);
  EXPECT_EQ(info.crop_box, (Box{10, 10, 200, 200}));
  EXPECT_EQ(info.trim_box, std::nullopt);
}

// The CropBox is not clipped to the MediaBox, and the visual width follows it: 900 - (-50) = 950.
TEST(PageGeometry, CropBoxLargerThanMediaBoxIsReportedAsStored) {
  auto t = make_tree({{"MediaBox", numbers({0, 0, 100, 100})}, {"CropBox", numbers({-50, -50, 900, 900})}});
  EXPECT_EQ(info_of(t).crop_box, (Box{-50, -50, 900, 900}));
  EXPECT_EQ(info_of(t).visual_width(), 950);
}

TEST(PageGeometry, RotateFollowsADirectParentDictionary) {
  // Only the rotation walk takes a direct /Parent; the box walk needs a reference.
  Tree t;
  t.page = O::dict({{"Parent", O::dict({{"Rotate", O::integer(270)}, {"MediaBox", numbers({0, 0, 5, 5})}})}});
  EXPECT_EQ(info_of(t).rotation, 270);
  EXPECT_EQ(info_of(t).media_box, (Box{0, 0, 612, 792}));
}

TEST(PageGeometry, RotationRoundsAndDisplayedSizeFollowsIt) {
  // Saturated, still a multiple of 90.
  constexpr std::int64_t kMaxRotation = std::numeric_limits<std::int64_t>::max() / 90 * 90;
  struct Case {
    PdfObject rotate;
    std::int64_t rotation, normalized;
  };
  // Rotation goes to the nearest multiple of 90, halves away from zero: 100 gives 90, 45 gives 90
  // and -45 gives -90. The stored value keeps its sign and full turns, while the normalized one
  // lies in 0 to 270, so -90 becomes 270 and 450 becomes 90. NaN counts as 0.
  const std::vector<Case> cases = {
      {O::integer(90), 90, 90},   {O::integer(-90), -90, 270}, {O::integer(100), 90, 90},
      {O::real(45.0), 90, 90},    {O::real(44.0), 0, 0},       {O::real(-45.0), -90, 270},
      {O::integer(450), 450, 90}, {O::integer(-360), -360, 0}, {O::real(std::nan("")), 0, 0},
      {O::real(1e300), kMaxRotation, 0},
      {O::real(-1e300), -kMaxRotation, 0},
  };
  for (const auto& c : cases) {
    auto t = make_tree({{"Rotate", c.rotate}, {"CropBox", numbers({0, 0, 100, 300})}});
    auto info = info_of(t);
    EXPECT_EQ(info.rotation, c.rotation) << c.rotate.debug_text();
    EXPECT_EQ(info.normalized_rotation(), c.normalized);
    // A quarter turn swaps the sides of the 100 by 300 CropBox; 0 leaves them.
    bool quarter = info.normalized_rotation() == 90 || info.normalized_rotation() == 270;
    EXPECT_EQ(info.visual_width(), quarter ? 300 : 100);
    EXPECT_EQ(info.visual_height(), quarter ? 100 : 300);
  }
}

// The string on the page ends the search, so the parent's valid 90 is not used.
TEST(PageGeometry, RotateOfWrongKindOnPageGivesZero) {
  auto t = make_tree({{"Rotate", O::string("90")}}, {{"Rotate", O::integer(90)}});
  EXPECT_EQ(info_of(t).rotation, 0);
}

// The entries sit on the topmost node only. With 63 ancestors it is still reached; with 64 it is
// one step too far, and both rotation and box fall back to their defaults.
TEST(PageGeometry, InheritanceStopsAfter63Ancestors) {
  auto found = make_tree({}, {}, 63, {{"Rotate", O::integer(90)}, {"MediaBox", numbers({0, 0, 5, 5})}});
  EXPECT_EQ(info_of(found).rotation, 90);
  EXPECT_EQ(info_of(found).media_box, (Box{0, 0, 5, 5}));
  auto too_far = make_tree({}, {}, 64, {{"Rotate", O::integer(90)}, {"MediaBox", numbers({0, 0, 5, 5})}});
  EXPECT_EQ(info_of(too_far).rotation, 0);
  EXPECT_EQ(info_of(too_far).media_box, (Box{0, 0, 612, 792}));
}

TEST(PageGeometry, ParentCycleEndsWithDefaults) {
  Tree t;
  // The page is its own parent and, unlike in make_tree, is stored in the document, so the
  // reference really leads back to it. Both walks must still end.
  t.doc.set_object({11, 0}, O::dict({{"Type", O::name("Page")}, {"Parent", O::reference({11, 0})}}));
  t.page = t.doc.resolve_id({11, 0});
  auto info = info_of(t);
  EXPECT_EQ(info.media_box, (Box{0, 0, 612, 792}));
  EXPECT_EQ(info.rotation, 0);
}

TEST(PageGeometry, UserUnitFromPageOnly) {
  struct Case {
    std::vector<std::pair<std::string, PdfObject>> page, parent;
    double unit;
  };
  // Only a positive, finite unit on the page itself is taken; zero, negative, infinite or
  // inherited ones give 1. The width stays 612 even with a unit of 2, so the unit is reported but
  // not multiplied in.
  const std::vector<Case> cases = {
      {{{"UserUnit", O::integer(2)}}, {}, 2.0},
      {{{"UserUnit", O::integer(0)}}, {}, 1.0},
      {{{"UserUnit", O::real(-2)}}, {}, 1.0},
      {{{"UserUnit", O::real(HUGE_VAL)}}, {}, 1.0},
      {{}, {{"UserUnit", O::integer(3)}}, 1.0},
  };
  for (const auto& c : cases) {
    auto t = make_tree(c.page, c.parent);
    auto info = info_of(t);
    EXPECT_EQ(info.user_unit, c.unit);
    EXPECT_EQ(info.width, 612);
  }
}

// A null page must yield the defaults and not throw, although the strict accessors do throw on a
// wrong type.
TEST(PageGeometry, NonDictionaryGivesDefaults) {
  auto doc = Document::create();
  auto info = PageInfo::from_page_object(Document::shared_null(), doc);
  EXPECT_EQ(info.media_box, (Box{0, 0, 612, 792}));
  EXPECT_EQ(info.height, 792);
}

}  // namespace
}  // namespace quira

/*
 * Checks that set_page_labels writes a single label range, starting at the first page, in place of
 * whatever labels were there.
 */
#include "pages/page_labels.h"

#include <gtest/gtest.h>

#include "pages/pages_fixtures.h"

namespace quira {
namespace {

using O = PdfObject;

PdfObject labels(std::string style, std::int64_t start) {
  return O::dict({{"Nums", O::array({O::integer(0), O::dict({{"S", O::name(std::move(style))},
                                                              {"St", O::integer(start)}})})}});
}

TEST(PageLabels, WritesOneRangeReplacingEarlierOnes) {
  struct Case {
    const char* style;
    std::int64_t start;
    const char* written;
  };
  // The styles r, A and a are kept; "x", the empty style and "Roman" are written as D. The start
  // is stored as given, 0 and -3 included.
  for (const Case c : {Case{"r", 1, "r"}, Case{"A", 0, "A"}, Case{"x", 5, "D"}, Case{"", -3, "D"},
                       Case{"Roman", 2, "D"}, Case{"a", 9, "a"}}) {
    auto p = testing::make_paged_doc({"a", "b"});
    p.doc.get_object_mut(p.doc.root())->dict_if()->set("PageLabels", labels("R", 4));
    page::set_page_labels(p.doc, c.start, c.style);
    EXPECT_EQ(*p.doc.get_object(p.doc.root())->get("PageLabels"), labels(c.written, c.start)) << c.style;
  }
}

TEST(PageLabels, DocumentWithoutPagesIsLeftAlone) {
  auto p = testing::make_paged_doc({});
  // With no page to label, the catalog must come out equal to this copy.
  const PdfObject before = *p.doc.get_object(p.doc.root());
  page::set_page_labels(p.doc, 1, "bad");
  EXPECT_EQ(*p.doc.get_object(p.doc.root()), before);
}

}  // namespace
}  // namespace quira

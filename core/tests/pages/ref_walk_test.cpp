/*
 * Checks the two walks over an object's references, one that lists them and one that returns the
 * object with references replaced, on nested arrays, dictionaries and streams.
 */
#include "pages/ref_walk.h"

#include <gtest/gtest.h>

namespace quira {
namespace {

using O = PdfObject;

// Keys are visited sorted, not as written: A gives 5, then B gives 5 and the nested 7. The
// repeated 5 stays.
TEST(RefWalk, CollectsEveryReferenceInKeyAndElementOrder) {
  const O dict = O::dict({{"D", O::string("x")},
                          {"B", O::array({O::reference({5, 0}), O::dict({{"C", O::reference({7, 0})}})})},
                          {"A", O::reference({5, 0})}});
  std::vector<ObjectId> refs;
  compress::collect_refs_from_object(dict, refs);
  EXPECT_EQ(refs, (std::vector<ObjectId>{{5, 0}, {5, 0}, {7, 0}}));

  refs.clear();
  // The data bytes spell "5 0 R", yet only the dictionary's reference counts.
  compress::collect_refs_from_object(O::stream({{"Length", O::reference({9, 0})}}, Bytes{'5', ' ', '0', ' ', 'R'}), refs);
  EXPECT_EQ(refs, (std::vector<ObjectId>{{9, 0}})) << "stream data is not read";
}

TEST(RefWalk, RemapsMatchingNumberAndGenerationOnly) {
  // The entries chain on purpose: 8 must become 3 and stop there, not go on to 1.
  const std::map<ObjectId, ObjectId> map = {{{8, 0}, {3, 0}}, {{3, 0}, {1, 0}}};
  EXPECT_EQ(compress::remap_obj_refs(O::array({O::reference({8, 0}), O::reference({8, 1})}), map),
            O::array({O::reference({3, 0}), O::reference({8, 1})}));
  const O stream = O::stream({{"SMask", O::reference({8, 0})}}, Bytes{1, 2, 3});
  EXPECT_EQ(compress::remap_obj_refs(stream, map), O::stream({{"SMask", O::reference({3, 0})}}, Bytes{1, 2, 3}));
  const O plain = O::dict({{"A", O::array({O::integer(1), O::name("N")})}});
  EXPECT_EQ(compress::remap_obj_refs(plain, map), plain);
}

}  // namespace
}  // namespace quira

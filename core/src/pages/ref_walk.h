// The references inside one object, for the optimiser: listing them (its
// reachability walk) and rewriting them by a map (redirecting duplicates).
// Only the object's own content is seen, nested values included; nothing
// is looked up in the object table, and stream data is never read.
#pragma once

#include <map>
#include <vector>

#include "pdf/object.h"

namespace quira::compress {

// Appends every reference in the object, each time it occurs, in key order
// within dictionaries and element order within arrays.
void collect_refs_from_object(const PdfObject& object, std::vector<ObjectId>& out);
// A copy whose references named by the map (number and generation) point
// to the mapped id; one step, the mapped id is not looked up again.
PdfObject remap_obj_refs(const PdfObject& object, const std::map<ObjectId, ObjectId>& map);

}  // namespace quira::compress

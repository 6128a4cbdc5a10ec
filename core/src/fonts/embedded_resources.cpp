/*
 * Finds compiled-in resources by name and presents the built-in CMap array, whose length is a
 * separate symbol, as a span.
 */
#include "fonts/embedded_resources.h"

#include <algorithm>

namespace quira::data {

extern const EmbeddedResource kBuiltinCmaps[];
extern const std::size_t kBuiltinCmaps_count;

const EmbeddedResource* find_resource(std::span<const EmbeddedResource> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const EmbeddedResource& row, std::string_view n) { return row.name < n; });
  // A missing name lands on its next larger neighbour or the end, hence both tests.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

std::span<const EmbeddedResource> builtin_cmaps() { return {kBuiltinCmaps, kBuiltinCmaps_count}; }

}  // namespace quira::data

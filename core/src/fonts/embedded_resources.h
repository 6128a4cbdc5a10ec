// Tables of resource files compiled into the library at build time (see
// core/data/embed_resources.py): rows sorted by name in byte order.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quira::data {

struct EmbeddedResource {
  std::string_view name;
  std::string_view bytes;
};

// The row with exactly this name, by binary search; nullptr when absent.
const EmbeddedResource* find_resource(std::span<const EmbeddedResource> table, std::string_view name);

// The 64 built-in CMap resources, each zlib-compressed.
std::span<const EmbeddedResource> builtin_cmaps();

}  // namespace quira::data

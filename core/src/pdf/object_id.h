// The identity of an indirect object: object number and generation,
// ordered by number first.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

namespace quira {

struct ObjectId {
  std::uint64_t id = 0;
  std::uint16_t gen = 0;

  friend auto operator<=>(const ObjectId&, const ObjectId&) = default;

  // "ObjectId { id: 5, gen: 0 }"
  std::string debug_text() const;
};

}  // namespace quira

template <>
struct std::hash<quira::ObjectId> {
  std::size_t operator()(const quira::ObjectId& o) const noexcept {
    return std::hash<std::uint64_t>()(o.id * 65537u + o.gen);
  }
};

// A map from character codes or CIDs to values kept as ranges, so that a
// font's wide /W ranges or ToUnicode bfranges cost one entry each rather
// than one per code. A later assignment replaces earlier ones over the codes
// it covers; look-ups are logarithmic in the number of ranges.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <type_traits>

namespace quira::fonts {

template <class T>
class CodeRanges {
 public:
  // Codes lo..hi (inclusive) take `value`; with `step` (integral T only) code
  // c takes value + (c - lo).
  void assign(std::uint32_t lo, std::uint32_t hi, T value, bool step = false) {
    if (hi < lo) return;
    split_before(lo);
    if (hi != UINT32_MAX) split_before(hi + 1);
    segments_.erase(segments_.lower_bound(lo), hi == UINT32_MAX ? segments_.end() : segments_.lower_bound(hi + 1));
    segments_.emplace(lo, Segment{hi, value, step});
  }
  void set(std::uint32_t code, T value) { assign(code, code, value, false); }

  std::optional<T> find(std::uint32_t code) const {
    auto it = segments_.upper_bound(code);
    if (it == segments_.begin()) return std::nullopt;
    --it;
    if (code > it->second.hi) return std::nullopt;
    return value_at(it->first, it->second, code);
  }
  bool contains(std::uint32_t code) const { return find(code).has_value(); }
  bool empty() const { return segments_.empty(); }
  std::size_t range_count() const { return segments_.size(); }
  // Codes covered, counted over all ranges.
  std::uint64_t code_count() const {
    std::uint64_t n = 0;
    for (const auto& [lo, s] : segments_) n += std::uint64_t{s.hi} - lo + 1;
    return n;
  }
  // Calls f(lo, hi) for each range in code order.
  template <class F>
  void for_each_range(F&& f) const {
    for (const auto& [lo, s] : segments_) f(lo, s.hi);
  }

 private:
  struct Segment {
    std::uint32_t hi;
    T value;
    bool step;
  };

  static T value_at(std::uint32_t lo, const Segment& s, std::uint32_t code) {
    if constexpr (std::is_integral_v<T>) {
      if (s.step) return static_cast<T>(s.value + (code - lo));
    }
    return s.value;
  }

  // Makes `at` the start of a segment when a segment covers it from below.
  void split_before(std::uint32_t at) {
    auto it = segments_.upper_bound(at);
    if (it == segments_.begin()) return;
    --it;
    const std::uint32_t lo = it->first;
    Segment& s = it->second;
    if (lo == at || s.hi < at) return;
    Segment tail{s.hi, value_at(lo, s, at), s.step};
    s.hi = at - 1;
    segments_.emplace(at, tail);
  }

  std::map<std::uint32_t, Segment> segments_;  // by first code
};

}  // namespace quira::fonts

// Page texts that the comparison reads again and again, keyed by the state
// number of the document they came from (its generation) and the page, so
// an entry can never answer for another state: the active document's texts
// stay valid while its generation does, the comparison document's for as
// long as it is open. Bounded by bytes, least recently used out first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quira::app {

// A book's worth of text many times over; a page holds at most 16 MiB.
inline constexpr std::size_t kPageTextCacheBudgetBytes = std::size_t{64} << 20;

using PageText = std::shared_ptr<const std::string>;

class PageTextCache {
 public:
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // generation, page index

  explicit PageTextCache(std::size_t budget_bytes = kPageTextCacheBudgetBytes) : budget_(budget_bytes) {}

  // The entry, which becomes the most recently used; none on a miss.
  PageText find(const Key& key);
  // Stores the text unless it alone exceeds the budget, then evicts from
  // the least recently used end until the budget holds.
  void insert(const Key& key, PageText text);
  // Drops every entry of one generation.
  void erase_generation(std::uint64_t generation);

  std::size_t size() const { return entries_.size(); }
  std::size_t bytes() const { return bytes_; }

  // The open comparison document as the diff sees it without locking it:
  // its generation and page count, none while no comparison is open.
  struct Comparison {
    std::uint64_t generation = 0;
    std::uint64_t page_count = 0;
  };
  std::optional<Comparison> comparison;

 private:
  using Order = std::list<Key>;  // most recently used first
  struct Entry {
    PageText text;
    Order::iterator position;
  };

  void erase(std::map<Key, Entry>::iterator it);

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::map<Key, Entry> entries_;
  Order order_;
};

}  // namespace quira::app

// The render cache: base64 PNG page images of the active document keyed by
// (page index, resolution key), bounded by a byte budget with the least
// recently used entry evicted first. Every emptying starts a new generation;
// an image rendered from an earlier generation is not stored, so a render
// that began before an edit never lands after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quira::app {

using RenderKey = std::pair<std::uint64_t, std::uint32_t>;

// Several hundred page images at 150 dpi (a text page is some hundred kB
// of base64); past it a long scroll through a large file at several zoom
// levels drops its oldest images instead of keeping every one.
inline constexpr std::size_t kRenderCacheBudgetBytes = 192u << 20;

class RenderCache {
 public:
  explicit RenderCache(std::size_t budget_bytes = kRenderCacheBudgetBytes) : budget_(budget_bytes) {}

  // A copy of the entry, which becomes the most recently used.
  std::optional<std::string> find(const RenderKey& key);
  // The generation a render notes before it reads the document.
  std::uint64_t generation() const { return generation_; }
  // Stores the text unless the cache was emptied after `generation` or the
  // text alone exceeds the budget; evicts from the least recently used end
  // until the budget holds. True when stored.
  bool insert(const RenderKey& key, std::string text, std::uint64_t generation);
  void clear();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::size_t bytes() const { return bytes_; }

 private:
  using Order = std::list<RenderKey>;  // most recently used first
  struct Entry {
    std::string text;
    Order::iterator position;
  };

  void erase(std::map<RenderKey, Entry>::iterator it);

  std::size_t budget_;
  std::size_t bytes_ = 0;
  std::uint64_t generation_ = 0;
  std::map<RenderKey, Entry> entries_;
  Order order_;
};

}  // namespace quira::app

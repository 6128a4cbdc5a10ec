/*
 * Keeps page images in a map with a recency list beside it, and uses a generation number to refuse
 * images that were begun before the last clear().
 */
#include "session/render_cache.h"

namespace quira::app {

std::optional<std::string> RenderCache::find(const RenderKey& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second.position);
  return it->second.text;
}

bool RenderCache::insert(const RenderKey& key, std::string text, std::uint64_t generation) {
  // A render that noted generation 4 is refused once clear() has made it 5.
  if (generation != generation_ || text.size() > budget_) return false;
  // The replaced entry goes first, so its bytes do not force others out.
  if (const auto old = entries_.find(key); old != entries_.end()) erase(old);
  while (!order_.empty() && bytes_ + text.size() > budget_) erase(entries_.find(order_.back()));
  order_.push_front(key);
  bytes_ += text.size();
  entries_.emplace(key, Entry{std::move(text), order_.begin()});
  return true;
}

void RenderCache::clear() {
  entries_.clear();
  order_.clear();
  bytes_ = 0;
  ++generation_;
}

void RenderCache::erase(std::map<RenderKey, Entry>::iterator it) {
  bytes_ -= it->second.text.size();
  order_.erase(it->second.position);
  entries_.erase(it);
}

}  // namespace quira::app

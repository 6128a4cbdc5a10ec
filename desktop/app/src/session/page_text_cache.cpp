/*
 * Pairs a map of texts with a recency list: each map entry holds the list iterator of its key, so
 * neither a hit nor an eviction walks the list. Removals go through erase(), which keeps the byte
 * total in step with both.
 */
#include "session/page_text_cache.h"

namespace quira::app {

PageText PageTextCache::find(const Key& key) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second.position);
  return it->second.text;
}

void PageTextCache::insert(const Key& key, PageText text) {
  if (!text || text->size() > budget_) return;
  if (const auto old = entries_.find(key); old != entries_.end()) erase(old);
  while (!order_.empty() && bytes_ + text->size() > budget_) erase(entries_.find(order_.back()));
  order_.push_front(key);
  bytes_ += text->size();
  entries_.emplace(key, Entry{std::move(text), order_.begin()});
}

void PageTextCache::erase_generation(std::uint64_t generation) {
  // Page 0 is the lowest key of a generation, so the scan starts at its first entry.
  auto it = entries_.lower_bound(Key{generation, 0});
  while (it != entries_.end() && it->first.first == generation) erase(it++);
}

void PageTextCache::erase(std::map<Key, Entry>::iterator it) {
  // Read before the entry that holds the text goes.
  bytes_ -= it->second.text->size();
  order_.erase(it->second.position);
  entries_.erase(it);
}

}  // namespace quira::app

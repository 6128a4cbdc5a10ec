/*
 * Keeps the outcome of earlier image decodes: `add` files an entry in a bucket keyed by the
 * stream's byte size, `find` scans that bucket, and nothing is evicted.
 */
#include "images/image_cache.h"

#include <utility>

#include "images/image_decoded.h"

namespace quira::graphics {

CachedImage ImageCache::find(const Stream& stream, bool& found) const {
  found = false;
  const auto it = entries_.find(stream.data.size());
  if (it == entries_.end()) return {};
  for (const Entry& e : it->second)
    if (e.data.shares(stream.data) && e.dict == stream.dict) {
      found = true;
      return e.image;
    }
  return {};
}

void ImageCache::add(const Stream& stream, CachedImage image) {
  const SharedImage& pixels = image.image;
  const std::uint64_t bytes = pixels ? pixels->pixels.size() + (pixels->alpha ? pixels->alpha->size() : 0) : 0;
  // `bytes_` never exceeds `max_bytes_`, so this subtraction cannot wrap, whereas adding first
  // could.
  if (count_ >= max_images_ || bytes > max_bytes_ - bytes_) return;
  bytes_ += bytes;
  ++count_;
  entries_[stream.data.size()].push_back(Entry{stream.data, stream.dict, std::move(image)});
}

}  // namespace quira::graphics

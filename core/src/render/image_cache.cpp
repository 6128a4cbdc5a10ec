/*
 * Finds decoded images by the address of the stream's bytes, then by equal dictionary, since the
 * same bytes may decode differently under another one.
 */
#include "render/image_cache.h"

#include <utility>

#include "render/image_decoded.h"

namespace quira::graphics {

SharedImage ImageCache::find(const Stream& stream, bool& found) const {
  found = false;
  const auto it = entries_.find(&stream.data.bytes());
  if (it == entries_.end()) return nullptr;
  for (const Entry& e : it->second)
    if (e.dict == stream.dict) {
      // Set apart from the result because a null image can be stored too.
      found = true;
      return e.image;
    }
  return nullptr;
}

void ImageCache::add(const Stream& stream, SharedImage image) {
  const std::uint64_t bytes = image ? image->pixels.size() + (image->alpha ? image->alpha->size() : 0) : 0;
  // Subtracting avoids overflow; bytes_ never exceeds max_bytes_.
  if (count_ >= max_images_ || bytes > max_bytes_ - bytes_) return;
  bytes_ += bytes;
  ++count_;
  entries_[&stream.data.bytes()].push_back(Entry{stream.data, stream.dict, std::move(image)});
}

}  // namespace quira::graphics

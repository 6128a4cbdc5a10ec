// Image XObjects met during one interpretation, shared by the forms and
// tiling cells it nests: one image drawn many times is decoded once (or
// gets one deferred record) and its pixels are never copied. The
// interpreter's image hook is the only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "images/image_decoded.h"
#include "pdf/object.h"

namespace quira {
class DeferredImage;  // images/image_deferred.h
}

namespace quira::graphics {

// Distinct image XObjects one interpretation remembers; past it further
// images are decoded at every use. Far above the images of real pages.
inline constexpr std::size_t kMaxCachedImages = 4096;
// Decoded bytes the cache keeps alive beyond the display list's own
// references (lists of discarded forms): a few full-page scans.
inline constexpr std::uint64_t kMaxCachedImageBytes = 1'000'000'000;

// Found by the stream's shared bytes (by their size, then by sharing, so
// that no byte is read for the look-up), which the entry keeps alive; the
// dictionary is compared too, as copies of one stream may carry different
// entries. (An object number
// would do as well, but the Do hook is handed the resolved object only.)
// Decoded pixels, or the record that decodes them when drawn; both null:
// the image did not decode.
struct CachedImage {
  SharedImage image;
  std::shared_ptr<const DeferredImage> deferred;
};

class ImageCache {
 public:
  explicit ImageCache(std::size_t max_images = kMaxCachedImages, std::uint64_t max_bytes = kMaxCachedImageBytes)
      : max_images_(max_images), max_bytes_(max_bytes) {}

  // `found` tells a hit from a miss; a hit may be empty (did not decode).
  CachedImage find(const Stream& stream, bool& found) const;
  // Ignored once either limit would be passed. A deferred record counts
  // no bytes here: it bounds its own decodes.
  void add(const Stream& stream, CachedImage image);
  std::size_t size() const { return count_; }

 private:
  struct Entry {
    StreamData data;  // keeps the key's address from being reused
    Dictionary dict;
    CachedImage image;
  };
  std::unordered_map<std::size_t, std::vector<Entry>> entries_;
  std::size_t max_images_;
  std::uint64_t max_bytes_;
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace quira::graphics

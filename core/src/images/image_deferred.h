// Images decoded at draw time. The interpreter keeps what decoding needs
// (the image stream, sharing its stored bytes, and the resources in force)
// in one shared record per image; each draw asks the record for the pixels
// at the decoder's largest reduction that still covers the output size,
// and the record keeps its latest decodes so a repeated image decodes once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "images/image_decoded.h"
#include "pdf/object.h"

namespace quira {

class Document;

namespace image_decode {
// Decodes one record keeps: one per JPEG scale, so a view zooming back and
// forth, or a form drawn at a few sizes, never decodes again.
inline constexpr std::size_t kMaxKeptDecodes = 4;
// Past this, older decodes of one record are let go (the latest always
// stays): a whole 3000 x 4000 scan (36 MB) and its reduced decodes fit.
inline constexpr std::uint64_t kMaxKeptDecodeBytes = std::uint64_t{64} << 20;
}  // namespace image_decode

// Immutable but for its decode cache, which a mutex guards: one display
// list may be drawn from several threads.
class DeferredImage {
 public:
  // None when the image's decoder cannot reduce it (decode it at once).
  static std::shared_ptr<const DeferredImage> make(const Document& doc, const PdfObject& image,
                                                   const PdfObject* resources);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t max_reduction() const { return max_reduction_; }

  // The largest power of two up to max_reduction() whose decoded size,
  // ceil(width / d) x ceil(height / d), is at least the device size along
  // both edges; 1 for sizes that are not finite numbers.
  std::uint32_t reduction_for(double device_width, double device_height) const;

  // The pixels at `reduction` (rounded down to a power of two, clamped to
  // 1..max_reduction()), decoded on first use; null when the image does
  // not decode, which is remembered and never retried.
  SharedImage decode(const Document& doc, std::uint32_t reduction) const;

  // What the cache holds now, latest first, and how often it decoded.
  std::vector<SharedImage> kept() const;
  std::uint64_t decode_count() const;

 private:
  DeferredImage(const PdfObject& image, const PdfObject* resources, std::uint32_t width, std::uint32_t height,
                std::uint32_t max_reduction);

  struct Kept {
    std::uint32_t reduction;
    SharedImage image;
  };

  PdfObject image_;
  std::optional<PdfObject> resources_;
  std::uint32_t width_, height_, max_reduction_;
  mutable std::mutex mutex_;
  mutable std::vector<Kept> kept_;
  mutable std::uint64_t decodes_ = 0;
  mutable bool failed_ = false;
};

}  // namespace quira

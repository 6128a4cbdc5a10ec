/*
 * Picks how far an image may be reduced for a draw and keeps its recent decodes. make() admits
 * only an image that its decoder can reduce; reduction_for() turns a device size into a power of
 * two, and decode() takes that number, looks in the cache, decodes on a miss and trims old
 * entries. The cache, the decode counter and the failure flag change inside const methods, so each
 * access to them holds the mutex.
 */
#include "images/image_deferred.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "images/image_decode.h"
#include "pdf/document.h"

namespace quira {
namespace {

std::uint32_t power_of_two_at_most(std::uint32_t v) {
  // Comparing with v / 2 stops p before it could overflow. 0 and 1 both give 1; 6 gives 4, because
  // 4 is more than 6 / 2.
  std::uint32_t p = 1;
  while (p <= v / 2) p *= 2;
  return p;
}

std::uint64_t bytes_of(const DecodedImage& image) {
  return image.pixels.size() + (image.alpha ? image.alpha->size() : 0);
}

}  // namespace

DeferredImage::DeferredImage(const PdfObject& image, const PdfObject* resources, std::uint32_t width,
                             std::uint32_t height, std::uint32_t max_reduction)
    : image_(image), width_(width), height_(height), max_reduction_(power_of_two_at_most(max_reduction)) {
  if (resources) resources_ = *resources;
}

std::shared_ptr<const DeferredImage> DeferredImage::make(const Document& doc, const PdfObject& image,
                                                         const PdfObject* resources) {
  const auto r = image_decode::reducible_image(doc, image);
  if (!r) return nullptr;
  return std::shared_ptr<const DeferredImage>(
      new DeferredImage(doc.resolve(image), resources, r->width, r->height, r->max_reduction));
}

std::uint32_t DeferredImage::reduction_for(double device_width, double device_height) const {
  if (!std::isfinite(device_width) || !std::isfinite(device_height)) return 1;
  std::uint32_t d = 1;
  while (d < max_reduction_) {
    const std::uint64_t next = std::uint64_t{d} * 2;
    // Rounded up, as the decoder's sizes are. With width 1000, device width 240 and height no
    // obstacle, the tries give 500, 250 and 125, so d stays at 4.
    const double w = static_cast<double>((width_ + next - 1) / next);
    const double h = static_cast<double>((height_ + next - 1) / next);
    if (w < device_width || h < device_height) break;
    d = static_cast<std::uint32_t>(next);
  }
  return d;
}

SharedImage DeferredImage::decode(const Document& doc, std::uint32_t reduction) const {
  // 0 becomes 1. The maximum is itself a power of two, so rounding down after the clamp stays in
  // range.
  reduction = power_of_two_at_most(std::clamp<std::uint32_t>(reduction, 1, max_reduction_));
  // Held while decoding: two threads drawing the image at once decode it
  // once, and other images are not held up (one mutex per record).
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return nullptr;
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (it->reduction == reduction) {
      // Moves the hit to the front and keeps the order of the rest, so trimming from the back
      // drops the least recently used decode.
      std::rotate(kept_.begin(), it, it + 1);
      return kept_.front().image;
    }
  // Counted before the attempt, so a failed decode counts too.
  ++decodes_;
  auto decoded = image_decode::decode_image_inner(doc, image_, resources_ ? &*resources_ : nullptr, 0, reduction);
  if (!decoded) {
    // A reduced decoding that fails falls back to the whole one inside, so
    // no other size would decode either.
    failed_ = true;
    kept_.clear();
    return nullptr;
  }
  SharedImage image = std::make_shared<const DecodedImage>(std::move(*decoded));
  kept_.insert(kept_.begin(), Kept{reduction, image});
  std::uint64_t total = 0;
  for (const Kept& k : kept_) total += bytes_of(*k.image);
  // The size test needs more than one entry, so a single image over the byte limit is still kept.
  // Dropping an entry releases only the cache's share; a caller holding the pointer keeps its
  // pixels.
  while (kept_.size() > image_decode::kMaxKeptDecodes ||
         (kept_.size() > 1 && total > image_decode::kMaxKeptDecodeBytes)) {
    total -= bytes_of(*kept_.back().image);
    kept_.pop_back();
  }
  return image;
}

std::vector<SharedImage> DeferredImage::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SharedImage> out;
  for (const Kept& k : kept_) out.push_back(k.image);
  return out;
}

std::uint64_t DeferredImage::decode_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decodes_;
}

}  // namespace quira

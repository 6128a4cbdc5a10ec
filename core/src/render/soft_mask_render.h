// Soft masks of one render: the records that define the same mask (group
// form, matrix, kind, backdrop, transfer) share one identity, so the canvas
// renders each mask once however many gs operators, forms and copies made
// records for it; and the mask's group form is drawn through the executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "content/shared_records.h"

namespace quira::renderer {

// Distinct masks one render keeps identities for; past it a record is its
// own identity (still drawn correctly, only not shared).
inline constexpr std::size_t kMaxSoftMaskKeys = 4096;
// Group forms one render draws for soft masks, nested ones included: masks
// that use masks in their own groups cannot multiply the work past this;
// a mask past it is drawn from its backdrop alone.
inline constexpr std::size_t kMaxSoftMaskRenders = 2048;

class SoftMaskCache {
 public:
  // The identity of the mask `mask` defines: the first record seen with
  // the same fields.
  std::shared_ptr<const void> identity_for(const SharedSoftMask& mask);
  // Counts one group-form drawing; false once the render's allowance is spent.
  bool start_render();
  // Group forms drawn so far.
  std::size_t renders() const { return renders_; }
  std::size_t distinct_masks() const { return by_hash_.size(); }

 private:
  std::unordered_multimap<std::size_t, SharedSoftMask> by_hash_;
  std::size_t renders_ = 0;
};

}  // namespace quira::renderer

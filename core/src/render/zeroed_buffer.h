// Byte buffers that start all zero without writing to them: memory comes
// from calloc, so a large mask or group buffer costs resident pages only
// where something is drawn. Used for coverage masks and transparency layers.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quira::raster {

// Buffers from this size up ask for huge pages: a supersampled 150 dpi page
// is 8,200 faults of 4 KB pages but 17 of 2 MB ones.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// Advice only, for memory not touched yet; a no-op off Linux or when refused.
inline void advise_huge_pages(void* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < kHugePageAdviceBytes) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// n bytes of `fill` in a plain vector whose memory was advised before the
// first write, so that filling a page-sized buffer faults a few huge pages
// instead of thousands of small ones.
inline std::vector<std::uint8_t> filled_bytes(std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> out;
  out.reserve(n);
  advise_huge_pages(out.data(), n);
  out.assign(n, fill);
  return out;
}

// n bytes (a multiple of four) of one four-byte pixel over and over,
// written once: from a block of the pixel, appended until the end.
inline std::vector<std::uint8_t> filled_pixels(std::size_t n, const std::array<std::uint8_t, 4>& pixel) {
  constexpr std::size_t kBlockBytes = 64 * 1024;
  std::vector<std::uint8_t> out;
  out.reserve(n);
  advise_huge_pages(out.data(), n);
  std::vector<std::uint8_t> block(std::min(n, kBlockBytes));
  for (std::size_t i = 0; i + 4 <= block.size(); i += 4) std::memcpy(block.data() + i, pixel.data(), 4);
  while (out.size() < n) {
    const auto take = static_cast<std::ptrdiff_t>(std::min(block.size(), n - out.size()));
    out.insert(out.end(), block.begin(), block.begin() + take);
  }
  return out;
}

template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n == 0) n = 1;
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    advise_huge_pages(p, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  // Value-initialisation is a no-op: calloc already zeroed the memory.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator<U>&) {
    return true;
  }
};

// A fresh buffer, or one grown past its capacity, reads as zero; growing back
// within capacity after a shrink would expose old bytes, so callers create
// these buffers at their final size.
using ZeroedBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

}  // namespace quira::raster

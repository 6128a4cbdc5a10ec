/*
 * Compresses tightly packed grey or RGB samples to a JPEG in memory, with every refused input or
 * library failure returned as nullopt.
 */
#include "render/jpeg_encode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "images/turbojpeg_handle.h"

namespace quira::image_decode {
namespace {

// The format's own size limit.
constexpr std::uint32_t kMaxJpegSide = 65535;

struct TjFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::optional<Bytes> encode_jpeg(ByteView samples, std::uint32_t width, std::uint32_t height,
                                 JpegColour colour, int quality) {
  if (width == 0 || height == 0 || width > kMaxJpegSide || height > kMaxJpegSide) return std::nullopt;
  const std::uint64_t channels = colour == JpegColour::Grey ? 1 : 3;
  // The product is taken in 64 bits: 65535 x 65535 x 3 is 12884508675, which would wrap in 32.
  if (samples.size() < std::uint64_t(width) * height * channels) return std::nullopt;
  std::unique_ptr<void, TjCloser> handle(tjInitCompress());
  if (!handle) return std::nullopt;
  unsigned char* raw = nullptr;
  unsigned long size = 0;
  const int format = colour == JpegColour::Grey ? TJPF_GRAY : TJPF_RGB;
  const int subsampling = colour == JpegColour::Grey ? TJSAMP_GRAY : TJSAMP_420;
  // Pitch 0 means rows without padding; the null `raw` makes the library allocate the output.
  const int rc =
      tjCompress2(handle.get(), samples.data(), static_cast<int>(width), 0, static_cast<int>(height), format,
                  &raw, &size, subsampling, std::clamp(quality, 1, 100), TJFLAG_ACCURATEDCT);
  // Owned before `rc` is tested, so a buffer left by a failed call is freed too.
  std::unique_ptr<unsigned char, TjFree> owned(raw);
  if (rc != 0 || !raw) return std::nullopt;
  return Bytes(raw, raw + size);
}

}  // namespace quira::image_decode

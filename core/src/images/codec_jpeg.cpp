/*
 * Turns JPEG bytes into interleaved 8-bit samples through TurboJPEG, or reads just the frame size.
 * decode_dct and read_dct_frame first take the bytes as given and, on failure, once more from a
 * later start marker. Each attempt opens its own decompressor handle and parses the header first,
 * so a frame past kMaxImagePixels is turned down before samples are allocated. has_adobe_marker
 * walks the segments itself to tell whether four-component samples are to be inverted.
 */
#include "images/codec_jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "images/turbojpeg_handle.h"

namespace quira::image_decode {
namespace {

std::optional<JpegFrame> frame_of(ByteView bytes) {
  if (bytes.empty()) return std::nullopt;
  std::unique_ptr<void, TjCloser> handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), const_cast<unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()),
                          &width, &height, &subsamp, &colorspace) != 0)
    return std::nullopt;
  // The product is taken in 64 bits, since two large sides would overflow an int.
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels)
    return std::nullopt;
  return JpegFrame{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// The data from the first FF D8 after offset 0, the retry of decode_dct.
std::optional<ByteView> from_second_start(ByteView bytes) {
  static constexpr std::uint8_t kSoi[] = {0xFF, 0xD8};
  auto it = std::search(bytes.begin(), bytes.end(), std::begin(kSoi), std::end(kSoi));
  // Data that begins with FF D8 gets no second try: the search stops at offset 0, and the same
  // bytes have just failed.
  if (it == bytes.end() || it == bytes.begin()) return std::nullopt;
  return bytes.subspan(static_cast<std::size_t>(it - bytes.begin()));
}

}  // namespace

bool has_adobe_marker(ByteView b) {
  if (b.size() < 6) return false;
  // Skips the two bytes of the start marker without checking them; from here pos stands where a
  // segment's FF must be.
  std::size_t pos = 2;
  for (;;) {
    if (pos + 4 > b.size() || b[pos] != 0xFF) return false;
    std::uint8_t marker = b[pos + 1];
    if (marker == 0xDA) return false;
    std::size_t length = (std::size_t{b[pos + 2]} << 8) | b[pos + 3];
    // The length counts its own two bytes, so 0 and 1 are read as 2 and each step moves at least
    // four bytes on.
    if (length < 3) length = 2;
    if (marker == 0xEE && b.size() - pos >= 9 && std::equal(b.begin() + pos + 4, b.begin() + pos + 9, "Adobe"))
      return true;
    pos += 2 + length;
    if (pos > b.size() || b.size() - pos < 4) return false;
  }
}

std::optional<JpegResult> decode_jpeg_buffer(ByteView bytes, std::uint32_t reduction) {
  if (bytes.empty()) return std::nullopt;
  std::unique_ptr<void, TjCloser> handle(tjInitDecompress());
  if (!handle) return std::nullopt;
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  auto* src = const_cast<unsigned char*>(bytes.data());
  if (tjDecompressHeader3(handle.get(), src, static_cast<unsigned long>(bytes.size()), &width, &height, &subsamp,
                          &colorspace) != 0)
    return std::nullopt;
  if (width <= 0 || height <= 0 || std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels)
    return std::nullopt;
  // Rounds down to a supported denominator: 5 gives 4, 100 gives 8, and 0 or 1 keeps the full
  // size.
  const int d = reduction >= 8 ? 8 : reduction >= 4 ? 4 : reduction >= 2 ? 2 : 1;
  if (d > 1) {
    // TJSCALED rounds up, so 1001 columns at 1/8 become 126. tjDecompress2 picks its scaling from
    // these sizes, and the buffer below is sized from them too.
    const tjscalingfactor f{1, d};
    width = TJSCALED(width, f);
    height = TJSCALED(height, f);
  }
  JpegResult r;
  r.width = static_cast<std::uint32_t>(width);
  r.height = static_cast<std::uint32_t>(height);
  int format = TJPF_RGB;
  if (colorspace == TJCS_GRAY) {
    format = TJPF_GRAY;
    r.components = 1;
  } else if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    format = TJPF_CMYK;
    r.components = 4;
  } else {
    r.components = 3;
  }
  r.samples.resize(std::uint64_t(width) * std::uint64_t(height) * r.components);
  // Warnings (a truncated scan, extraneous bytes) still give the pixels that
  // could be decoded; only fatal errors fail the image.
  if (tjDecompress2(handle.get(), src, static_cast<unsigned long>(bytes.size()), r.samples.data(), width,
                    width * static_cast<int>(r.components), height, format, 0) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING)
    return std::nullopt;
  // Only four-component output can be marked, so decode_dct leaves grey and RGB samples as they
  // are.
  if (r.components == 4) r.adobe = has_adobe_marker(bytes);
  return r;
}

std::optional<JpegResult> decode_dct(ByteView bytes, std::uint32_t reduction) {
  std::optional<JpegResult> r = decode_jpeg_buffer(bytes, reduction);
  if (!r) {
    const auto rest = from_second_start(bytes);
    if (!rest) return std::nullopt;
    r = decode_jpeg_buffer(*rest, reduction);
    if (!r) return std::nullopt;
  }
  if (r->adobe)
    for (auto& v : r->samples) v = static_cast<std::uint8_t>(255 - v);
  return r;
}

std::optional<JpegFrame> read_dct_frame(ByteView bytes) {
  if (auto f = frame_of(bytes)) return f;
  const auto rest = from_second_start(bytes);
  return rest ? frame_of(*rest) : std::nullopt;
}

}  // namespace quira::image_decode

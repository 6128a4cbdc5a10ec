// The optimiser's image pass: where each image is drawn (pages and the
// forms they draw), its effective resolution from that, and resampling the
// images drawn finer than a target resolution, colour ones stored again as
// JPEG, grey ones and their soft masks with Flate. Only images whose
// samples it can store back faithfully under their own dictionary are
// touched; every other image, and any image it fails on, stays as it was.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "pdf/document.h"
#include "pdf/file_bytes.h"

namespace quira::compress {

// Form XObjects entered below a page, form placements entered in one
// document and the decoded form content they may read together: nested
// or repeated forms cannot multiply the work.
inline constexpr int kMaxFormDepth = 16;
inline constexpr std::size_t kMaxFormEntries = 100'000;
inline constexpr std::uint64_t kMaxFormContentBytes = 256ull << 20;
// Displayed width of an image that no page or form draws (6.5 inches).
inline constexpr double kUnplacedWidth = 468;

// The largest displayed width and height, in points, over every placement.
struct ImagePlacement {
  double width = 0;
  double height = 0;
};

// Every page in reading order (resources inherited from the page tree),
// and every form XObject they draw, entered with its /Matrix.
std::map<ObjectId, ImagePlacement> collect_image_placements(const Document& doc);

// The image's samples through its whole filter chain, as `components`
// (1 or 3) bytes per pixel; none when it does not decode, is over the
// decoder's pixel limit, or gives fewer than Width x Height pixels.
std::optional<Bytes> decode_image_to_pixels(const Document& doc, const PdfObject& image,
                                            std::uint32_t components);
// Exactly target width x target height x components bytes, each sample
// interpolated between the four nearest source samples.
Bytes bilinear_downsample(ByteView pixels, std::uint32_t width, std::uint32_t height,
                          std::uint32_t target_width, std::uint32_t target_height, std::uint32_t components);
// Baseline JPEG at quality 80 from RGB samples; none when the encoder fails
// or a side is beyond the format's 65,535.
std::optional<Bytes> encode_jpeg(ByteView rgb, std::uint32_t width, std::uint32_t height);
// Resamples a soft mask to the new size of its image, stored with Flate;
// a mask that is not 8-bit DeviceGray without /Decode, or that fails, stays.
void downsample_smask(Document& doc, ObjectId mask, std::uint32_t width, std::uint32_t height, FileBytes* scratch);

// The pass itself over every image object in id order; the number of
// images rewritten, their soft masks not counted. A target of 0 or less
// changes nothing.
std::uint64_t downsample_images(Document& doc, double target_dpi);

}  // namespace quira::compress

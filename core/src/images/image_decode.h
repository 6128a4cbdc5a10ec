// Image XObjects and inline images to DecodedImage: the image dictionary
// (full keys and inline abbreviations), the filter chain with its parameter
// slots and the four codec adapters, sample conversion, and the alpha of
// soft masks, explicit masks, colour keys and JPEG 2000 alpha channels.
// Decoding never fails: anything undecodable is no image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images/image_decoded.h"
#include "pdf/document.h"

namespace quira::image_decode {

// Nesting of one decoding: the image, its mask and its mask's mask.
inline constexpr std::uint32_t kMaxMaskDepth = 3;

// `resources`: the resources in force where the image is drawn (may be
// null), for colour spaces given by name. Callers pass depth 0.
// `reduction` d > 1 (for drawing only): an image whose last filter is
// DCTDecode or JPXDecode is decoded smaller by the decoder itself, at
// ceil(Width / d') x ceil(Height / d') where d' is the largest power of two
// up to d that the decoder offers (JPEG 2, 4 or 8; JPEG 2000 as many
// levels as the code stream has), when the frame is the image's size;
// masks and the JPEG 2000 alpha are brought to that size. The result's
// width and height say which size it has.
std::optional<DecodedImage> decode_image_inner(const Document& doc, const PdfObject& image,
                                               const PdfObject* resources, std::uint32_t depth,
                                               std::uint32_t reduction = 1);

// An image whose decoder can reduce it: its size and the largest
// reduction the decoder offers (more than 1). None for a stencil, a last
// filter other than DCTDecode or JPXDecode, a bad size, or a lone codec
// filter whose headers do not parse or give a frame of another size (such
// images are decoded as they are met). With filters before the codec the
// headers are not read, so such an image may still fail to decode.
struct ReducibleImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t max_reduction = 1;
};
std::optional<ReducibleImage> reducible_image(const Document& doc, const PdfObject& image);

// The seven inline abbreviations to full filter names; others unchanged.
std::string normalize_filter(std::string_view name);
// "Filter" (else "F") resolved: one name or the names of an array, normalised.
std::vector<std::string> filter_names(const Document& doc, const Dictionary& dict);
// The predictor step of Flate and LZW, defaults taken from the image.
Bytes apply_predictor(const Document& doc, ByteView data, const PdfObject* params, std::uint32_t columns,
                      std::uint64_t colours, std::uint8_t bits);

}  // namespace quira::image_decode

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

#include "pdf/document.h"
#include "render/image_decoded.h"

namespace quira::image_decode {

// Nesting of one decoding: the image, its mask and its mask's mask.
inline constexpr std::uint32_t kMaxMaskDepth = 3;

// `resources`: the resources in force where the image is drawn (may be
// null), for colour spaces given by name. Callers pass depth 0.
// `jpeg_reduction` d > 1 (for drawing only): an image whose last filter is
// DCTDecode is decoded at ceil(Width / d) x ceil(Height / d) by the JPEG
// decoder's own scaling (d rounded down to 2, 4 or 8), masks brought to
// that size; the result's width and height say which size it has.
std::optional<DecodedImage> decode_image_inner(const Document& doc, const PdfObject& image,
                                               const PdfObject* resources, std::uint32_t depth,
                                               std::uint32_t jpeg_reduction = 1);

// The Flate step's fallback for damaged data: a streaming inflate (zlib,
// else raw deflate) that keeps what it produced before the error, at most
// `cap` bytes.
Bytes inflate_prefix(ByteView data, std::size_t cap);

// The seven inline abbreviations to full filter names; others unchanged.
std::string normalize_filter(std::string_view name);
// "Filter" (else "F") resolved: one name or the names of an array, normalised.
std::vector<std::string> filter_names(const Document& doc, const Dictionary& dict);
// The predictor step of Flate and LZW, defaults taken from the image.
Bytes apply_predictor(const Document& doc, ByteView data, const PdfObject* params, std::uint32_t columns,
                      std::uint64_t colours, std::uint8_t bits);

}  // namespace quira::image_decode

// Whole image decoding from an image dictionary built out of the first
// bytes (size, depth, colour space, filter chain, Decode, masks) over the
// remaining data, whole or reduced by the JPEG or JPEG 2000 decoder, and
// through the record that defers decoding to drawing: the result always
// has the sizes it states.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "images/image_decode.h"
#include "images/image_deferred.h"
#include "pdf/document.h"

using quira::Dictionary;
using quira::PdfObject;

// Six bytes describe the image and the rest is its data, which may be empty. Most of the six serve
// several settings at once, so changing one bit can alter more than one entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  static const char* kSpaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "G", "Pattern", "Nonsense"};
  static const char* kFilters[] = {"FlateDecode", "LZWDecode", "AHx", "A85", "RL", "DCTDecode",
                                   "JPXDecode",   "JBIG2Decode", "CCF", "Crypt"};
  Dictionary d;
  d.set("Width", PdfObject::integer(1 + data[0] % 64));
  d.set("Height", PdfObject::integer(1 + data[1] % 64));
  // Depths run from 0 to 17, which takes in values PDF does not allow.
  d.set("BitsPerComponent", PdfObject::integer(data[2] % 18));
  if (data[3] & 0x80) d.set("ImageMask", PdfObject::boolean(true));
  // A highest index of 3 calls for four RGB entries, 12 bytes, but the table holds 9, so samples
  // of 3 point past its end.
  if (data[3] & 0x40) {
    PdfObject::Array indexed = {PdfObject::name("Indexed"), PdfObject::name("DeviceRGB"), PdfObject::integer(3),
                                PdfObject::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09")};
    d.set("ColorSpace", PdfObject::array(indexed));
  } else {
    d.set("ColorSpace", PdfObject::name(kSpaces[data[3] % 6]));
  }
  PdfObject::Array filters;
  // With the top bit set the shifted value is 8 to 15, so JPXDecode and JBIG2Decode never come
  // first in a pair. Byte 0xA5 gives FlateDecode (10 % 10 = 0), then DCTDecode (165 % 10 = 5).
  if (data[4] & 0x80) filters.push_back(PdfObject::name(kFilters[(data[4] >> 4) % 10]));
  filters.push_back(PdfObject::name(kFilters[data[4] % 10]));
  d.set("Filter", PdfObject::array(filters));
  Dictionary parms;
  // The predictor is 1 or from 10 to 15: byte 0x1F gives 10 + 31 % 6 = 11.
  parms.set("Predictor", PdfObject::integer(data[5] & 0x10 ? 10 + data[5] % 6 : 1));
  parms.set("K", PdfObject::integer(data[5] % 3 - 1));
  parms.set("EarlyChange", PdfObject::integer(data[5] & 1));
  d.set("DecodeParms", PdfObject::dict(parms));
  // One inverted pair fits a single component; colour spaces with more get an array that is too
  // short.
  if (data[5] & 0x20) d.set("Decode", PdfObject::array({PdfObject::integer(1), PdfObject::integer(0)}));
  if (data[5] & 0x40)
    d.set("Mask", PdfObject::array({PdfObject::integer(0), PdfObject::integer(100), PdfObject::integer(0),
                                    PdfObject::integer(100), PdfObject::integer(0), PdfObject::integer(100)}));
  quira::Bytes payload(data + 6, data + size);
  PdfObject image = PdfObject::stream(d, payload);
  if (data[5] & 0x80) {
    // The copy is taken before SMask is set, so the mask has the image's size, filters and data
    // but no soft mask of its own. The image is then built again, as the first one was made
    // without the entry.
    Dictionary smask = d;
    smask.set("ColorSpace", PdfObject::name("DeviceGray"));
    d.set("SMask", PdfObject::stream(smask, payload));
    image = PdfObject::stream(d, payload);
  }
  quira::Document doc = quira::Document::create();
  // A stencil has one byte per pixel and other images three, so 4 by 2 must give 8 or 24 bytes;
  // alpha, when present, has one per pixel.
  auto check = [](const quira::DecodedImage& r) {
    const std::uint64_t pixels = std::uint64_t{r.width} * r.height;
    if (r.pixels.size() != pixels * (r.stencil ? 1 : 3)) std::abort();
    if (r.alpha && r.alpha->size() != pixels) std::abort();
  };
  // Drawing's reduced decoding too: 1, 2, 4 or 8 from spare bits.
  const std::uint32_t reduction = 1u << ((data[2] >> 5) % 4);
  if (auto r = quira::image_decode::decode_image_inner(doc, image, nullptr, 0, reduction)) check(*r);
  if (auto deferred = quira::DeferredImage::make(doc, image, nullptr)) {
    // These arguments reuse the size bytes and may be zero: a first byte of 37 gives a width of 38
    // above and 5 here.
    const quira::SharedImage r = deferred->decode(doc, deferred->reduction_for(data[0] % 16, data[1] % 16));
    if (r) check(*r);
    // Reduction may make the result smaller than the record's size, never larger. A null result
    // counts as a refusal.
    if (r && (r->width > deferred->width() || r->height > deferred->height())) std::abort();
  }
  return 0;
}

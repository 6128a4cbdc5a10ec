/*
 * Builds images for test documents out of computed pixels: a formula fills the samples, which
 * become a stream under a matching dictionary, and drawing lists that stream in the shared
 * resources and appends operators to a page's content. A form instead wraps an image in resources
 * of its own. Objects are tied together by the ids that adding returns, so an image has to be
 * added before it is drawn or put in a form. A separate encoder turns plain bytes into LZW codes.
 */
#include "pages/image_fixtures.h"

#include <sstream>

#include "pdf/filters/filters.h"

namespace quira::testing {

namespace {

PdfObject matrix_array(const std::string& text) {
  std::istringstream in(text);
  PdfObject::Array items;
  double v = 0;
  while (in >> v) items.push_back(PdfObject::real(v));
  return PdfObject::array(std::move(items));
}

}  // namespace

Bytes lzw_literal_encode(ByteView data) {
  Bytes out;
  std::uint32_t buffer = 0;
  int bits = 0;
  auto put = [&](std::uint32_t code) {
    buffer = (buffer << 9) | code;
    // Codes go out high bit first. Fewer than 8 bits wait between calls, so a call emits one or
    // two bytes, and bits already written shift out at the top of the buffer.
    for (bits += 9; bits >= 8; bits -= 8) out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
  };
  constexpr std::uint32_t kClear = 256, kEnd = 257;
  // After a clear the table grows by one entry per further code; it would
  // need 10 bits once it reaches 511 entries.
  constexpr std::size_t kCodesPerClear = 250;
  // The longest run adds 249 entries to the 258 fixed codes, 507 in all, which 9 bits still hold.
  // Empty data gets the end code alone, the bytes 80 80 in hex.
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % kCodesPerClear == 0) put(kClear);
    put(data[i]);
  }
  put(kEnd);
  if (bits > 0) out.push_back(static_cast<std::uint8_t>(buffer << (8 - bits)));
  return out;
}

Bytes gradient_samples(std::uint32_t w, std::uint32_t h, std::uint32_t components) {
  Bytes out;
  out.reserve(std::size_t{w} * h * components);
  // Sums past 255 wrap: at 600 x 400, x 300, y 200, component 2 gives 127 + 64 + 120 = 311, stored
  // as 55. A zero w or h never reaches the divisions.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t k = 0; k < components; ++k)
        out.push_back(static_cast<std::uint8_t>((x * 255 / w + y * 128 / h + k * 60) % 256));
  return out;
}

ObjectId add_image(Document& doc, std::uint32_t w, std::uint32_t h, std::uint32_t components, Dictionary dict,
                   bool flate) {
  dict.set("Subtype", PdfObject::name("Image"));
  dict.set("Width", PdfObject::integer(w));
  dict.set("Height", PdfObject::integer(h));
  if (!dict.contains("BitsPerComponent")) dict.set("BitsPerComponent", PdfObject::integer(8));
  // Four components also fall to DeviceRGB, so a CMYK caller has to pass its own ColorSpace.
  if (!dict.contains("ColorSpace"))
    dict.set("ColorSpace", PdfObject::name(components == 1 ? "DeviceGray" : "DeviceRGB"));
  Bytes samples = gradient_samples(w, h, components);
  if (flate) {
    samples = filters::encode_flate(samples);
    dict.set("Filter", PdfObject::name("FlateDecode"));
  }
  return doc.add_object(PdfObject::stream(std::move(dict), std::move(samples)));
}

void draw_xobject(PagedDoc& p, std::size_t page, const std::string& name, ObjectId xobject,
                  const std::string& matrix) {
  Dictionary& res = *p.doc.get_object_mut(p.resources)->dict_if();
  if (!res.contains("XObject")) res.set("XObject", PdfObject::dict({}));
  res.get_mut("XObject")->dict_if()->set(name, PdfObject::reference(xobject));
  const ObjectId content = p.contents[page];
  // Read decoded because the stream written back has an empty dictionary: filtered bytes without
  // their Filter entry would be taken for operators.
  Bytes data = p.doc.decompress_stream(PdfObject::reference(content));
  const std::string ops = "q " + matrix + " cm /" + name + " Do Q\n";
  data.insert(data.end(), ops.begin(), ops.end());
  p.doc.set_object(content, PdfObject::stream({}, std::move(data)));
}

ObjectId add_form(Document& doc, ObjectId image, const std::string& inner, const std::string& matrix_entry) {
  Dictionary dict{
      {"Type", PdfObject::name("XObject")},
      {"Subtype", PdfObject::name("Form")},
      {"BBox", matrix_array("0 0 1000 1000")},
      {"Resources", PdfObject::dict({{"XObject", PdfObject::dict({{"Im0", PdfObject::reference(image)}})}})}};
  if (!matrix_entry.empty()) dict.set("Matrix", matrix_array(matrix_entry));
  const std::string ops = "q " + inner + " cm /Im0 Do Q\n";
  return doc.add_object(PdfObject::stream(std::move(dict), Bytes(ops.begin(), ops.end())));
}

}  // namespace quira::testing

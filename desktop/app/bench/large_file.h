// The large file of the session benchmarks: 2,000 letter pages of 100 MB in
// all, each drawing one 50 kB image (stored as DCT-labelled bytes, so the
// writer copies it) and a small text stream.
#pragma once

#include <random>
#include <string>

#include "pdf/document.h"

namespace quira::app::bench {

inline constexpr int kLargePages = 2000;
inline constexpr std::size_t kLargeImageBytes = 50 * 1000;  // per page: 2,000 x 50 kB = 100 MB

inline Document large_document() {
  Document doc = Document::create();
  std::mt19937 random(3);
  for (int i = 0; i < kLargePages; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    Bytes image(kLargeImageBytes);
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    Dictionary image_dict;
    image_dict.set("Type", PdfObject::name("XObject"));
    image_dict.set("Subtype", PdfObject::name("Image"));
    image_dict.set("Filter", PdfObject::name("DCTDecode"));
    const ObjectId xobject = doc.add_object(PdfObject::stream(std::move(image_dict), std::move(image)));
    const std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
    const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(content));
    dict.set("PieceInfo", PdfObject::reference(xobject));
  }
  return doc;
}

}  // namespace quira::app::bench

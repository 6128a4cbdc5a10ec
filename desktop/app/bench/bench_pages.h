// What the page-file and document-tool benchmarks share: a generated file
// whose pages each draw one already-compressed image (DCT-labelled random
// bytes, which the writer copies) and a small text stream, and the
// process's resident memory.
#pragma once

#include <fstream>
#include <random>
#include <string>

#include "pdf/document.h"

namespace quira::app::bench {

inline Bytes image_and_text_pages(int pages, std::size_t image_bytes, unsigned seed) {
  Document doc = Document::create();
  std::mt19937 random(seed);
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")}}));
  for (int i = 0; i < pages; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    Bytes image(image_bytes);
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    const ObjectId xobject = doc.add_object(PdfObject::stream(
        {{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Image")},
         {"Width", PdfObject::integer(100)}, {"Height", PdfObject::integer(100)},
         {"ColorSpace", PdfObject::name("DeviceRGB")}, {"BitsPerComponent", PdfObject::integer(8)},
         {"Filter", PdfObject::name("DCTDecode")}},
        std::move(image)));
    const std::string text =
        "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET q 100 0 0 100 72 72 cm /Im0 Do Q\n";
    const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(content));
    dict.set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})},
                                           {"XObject", PdfObject::dict({{"Im0", PdfObject::reference(xobject)}})}}));
  }
  return doc.to_bytes();
}

// Resident and peak resident memory in kB (VmRSS, VmHWM).
inline long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// Lets VmHWM start again from the present resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quira::app::bench

// The page the text benchmarks work on: 70 lines of 72 characters at 8
// points in Helvetica, one string per word, 5,040 glyphs.
#pragma once

#include <algorithm>
#include <string>

#include "pdf/document.h"

namespace quira::bench {

// Builds a one-page document in memory: a text content stream is put together first, then stored
// and tied to the page with its font. The filler words start again at "Lorem" on each line, and
// length counts every word plus one for the gap after it. With these words a line ends after
// "eiusmod", since 64 + 7 + 1 = 72.
inline quira::Document dense_document() {
  const std::string words[] = {"Lorem", "ipsum", "dolor", "sit", "amet,", "consectetur", "adipiscing", "elit,",
                               "sed", "do", "eiusmod", "tempor"};
  // T* runs before each line, so the first baseline is 770 - 9.6 = 760.4 and the seventieth is 770
  // - 672 = 98.
  std::string c = "BT /F1 8 Tf 9.6 TL 1 0 0 1 30 770 Tm\n";
  for (int line = 0; line < 70; ++line) {
    c += "T* [";
    std::size_t length = 0;
    for (std::size_t k = 0; length < 72; k = (k + 1) % 12) {
      const std::string word = words[k].substr(0, std::min<std::size_t>(words[k].size(), 72 - length));
      // A negative TJ number moves right by thousandths of the font size, so -250 at 8 points
      // leaves a 2 point gap in place of a space character.
      c += "(" + word + ") -250 ";
      length += word.size() + 1;
    }
    c += "] TJ\n";
  }
  c += "ET\n";
  quira::Document doc = quira::Document::create();
  const quira::ObjectId page = doc.add_page(612, 792);
  const auto font = quira::PdfObject::dict({{"Type", quira::PdfObject::name("Font")},
                                            {"Subtype", quira::PdfObject::name("Type1")},
                                            {"BaseFont", quira::PdfObject::name("Helvetica")},
                                            {"Encoding", quira::PdfObject::name("WinAnsiEncoding")}});
  const auto contents = doc.add_object(quira::PdfObject::stream({}, quira::Bytes(c.begin(), c.end())));
  auto* dict = doc.get_object_mut(page)->dict_if();
  dict->set("Resources", quira::PdfObject::dict({{"Font", quira::PdfObject::dict({{"F1", font}})}}));
  dict->set("Contents", quira::PdfObject::reference(contents));
  return doc;
}

}  // namespace quira::bench

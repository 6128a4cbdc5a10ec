/*
 * Builds the PDFs of the comparison tests from plain strings. Lists of lines become content
 * streams in lines_pdf, and helvetica_pages_pdf puts each stream on a page of a new document and
 * returns its bytes. The book functions yield only lines, so a test can write the book and its
 * edited copy the same way.
 */
#include "session/compare_fixtures.h"

#include <fmt/format.h>

#include "pdf/document.h"

namespace quira::app::testing {

Bytes helvetica_pages_pdf(const std::vector<std::string>& contents) {
  Document doc = Document::create();
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")},
                                                        {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
  for (const std::string& ops : contents) {
    const ObjectId page = doc.add_page(612, 792);
    const ObjectId content = doc.add_object(PdfObject::stream({}, Bytes(ops.begin(), ops.end())));
    Dictionary* dict = doc.get_object_mut(page)->dict_if();
    dict->set("Contents", PdfObject::reference(content));
    dict->set("Resources",
              PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  }
  return doc.to_bytes();
}

Bytes lines_pdf(const std::vector<PageLines>& pages) {
  std::vector<std::string> contents;
  for (const PageLines& lines : pages) {
    std::string ops = "BT /F1 10 Tf 14 TL 72 740 Td";
    for (const std::string& line : lines) ops += " (" + line + ") Tj T*";
    contents.push_back(ops + " ET");
  }
  return helvetica_pages_pdf(contents);
}

std::vector<PageLines> book_pages(int count) {
  std::vector<PageLines> pages(count);
  for (int p = 0; p < count; ++p) {
    for (int l = 0; l < 40; ++l)
      pages[p].push_back(fmt::format("Page {} line {} holds words like {} river stone {}", p + 1, l + 1,
                                     l == 2 ? kReplacedWord : "beta", p * 40 + l));
  }
  return pages;
}

std::vector<PageLines> edited_book_pages(std::vector<PageLines> pages) {
  // Needs at least 60 pages from book_pages: its third line holds the word, and without it replace
  // would throw.
  std::string& line = pages[4][2];
  line.replace(line.find(kReplacedWord), std::string(kReplacedWord).size(), kReplacingWord);
  pages[32].erase(pages[32].begin() + 9);
  pages[59].push_back(kAddedLine);
  pages[16].back() += "     ";
  return pages;
}

}  // namespace quira::app::testing

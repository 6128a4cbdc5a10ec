// page_text FILE [PAGE]: the editor's text of every page (or of one page,
// counted from 1): each page's blocks in order, lines joined by a line
// feed (a word hyphenated at a line's end joined again), blocks by a blank
// line, pages by a form feed. Compared with
// pdftotext and mutool by text_parity.py beside it. Exit status 0
// when the file opened, 1 with the error on standard error otherwise.
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "pdf/document.h"
#include "pdf/error.h"
#include "text_edit/grouping.h"
#include "text_edit/page_text.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: page_text FILE [PAGE]\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    quira::Document doc = quira::Document::from_bytes(quira::as_bytes(bytes));
    if (!doc.try_empty_password()) throw quira::PdfError::password_required();
    std::size_t first = 0, last = doc.page_count();
    if (argc == 3) {
      char* end = nullptr;
      const unsigned long page = std::strtoul(argv[2], &end, 10);
      if (*end || page == 0) throw std::runtime_error(std::string("bad page number ") + argv[2]);
      first = page - 1;
      last = page;
    }
    for (std::size_t i = first; i < last; ++i) {
      if (i > first) std::cout << '\f';
      bool first_block = true;
      for (const auto& block : quira::text_edit::get_text_blocks(doc, i)) {
        std::cout << (first_block ? "" : "\n\n") << quira::text_edit::reading_text(block);
        first_block = false;
      }
    }
    std::cout << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "page_text: " << e.what() << '\n';
    return 1;
  }
}

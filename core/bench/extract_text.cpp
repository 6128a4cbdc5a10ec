// extract_text FILE [PAGE]: prints the plain text of every page (or of one
// page, counted from 1), pages separated by a form feed. Exit status 0 when
// the file opened, 1 with the error on standard error when it did not.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "pdf/document.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: extract_text FILE [PAGE]\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    quira::Document doc = quira::Document::from_bytes(quira::as_bytes(bytes));
    std::size_t count = doc.page_count();
    std::size_t first = 0, last = count;
    if (argc == 3) {
      char* end = nullptr;
      unsigned long page = std::strtoul(argv[2], &end, 10);
      if (*end || page == 0) throw std::runtime_error(std::string("bad page number ") + argv[2]);
      first = page - 1;
      last = page;
    }
    for (std::size_t i = first; i < last; ++i) {
      if (i > first) std::cout << '\f';
      std::cout << doc.extract_text(i);
    }
    std::cout << '\n';
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "extract_text: " << e.what() << '\n';
    return 1;
  }
}

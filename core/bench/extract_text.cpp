// extract_text FILE [PAGE]: prints the plain text of every page (or of one
// page, counted from 1), pages separated by a form feed; an encrypted file
// opens when its user password is empty. Exit status 0 when
// the file opened, 1 with the error on standard error when it did not.
// extract_text --count FILE...: one tab-separated line per file instead,
//   path  ok  pages  empty-pages  text-bytes     or     path  error  message
// (a page is empty when its text is); exits 0 whenever it ran.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "pdf/document.h"
#include "pdf/error.h"

namespace {

quira::Document open_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  quira::Document doc = quira::Document::from_bytes(quira::as_bytes(bytes));
  if (!doc.try_empty_password()) throw quira::PdfError::password_required();
  return doc;
}

void count_file(const char* path) {
  try {
    const quira::Document doc = open_file(path);
    const std::size_t count = doc.page_count();
    std::size_t empty = 0, bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string text = doc.extract_text(i);
      empty += text.empty();
      bytes += text.size();
    }
    std::printf("%s\tok\t%zu\t%zu\t%zu\n", path, count, empty, bytes);
  } catch (const std::exception& e) {
    std::printf("%s\terror\t%s\n", path, e.what());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--count") {
    for (int i = 2; i < argc; ++i) count_file(argv[i]);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: extract_text FILE [PAGE] | extract_text --count FILE...\n";
    return 2;
  }
  try {
    const quira::Document doc = open_file(argv[1]);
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

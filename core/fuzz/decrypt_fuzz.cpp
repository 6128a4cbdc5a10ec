// Opening encrypted files: the first input byte gives the length of a
// password that follows, the rest is the file. Opened, deciphered with the
// password, its page tree walked and saved (enciphered again under the
// handler it kept); a PdfError is a clean refusal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t password_length = std::min<std::size_t>(data[0], size - 1);
  std::string_view password(reinterpret_cast<const char*>(data + 1), password_length);
  quira::ByteView file(data + 1 + password_length, size - 1 - password_length);
  try {
    quira::Document doc = quira::Document::from_bytes(file);
    if (doc.is_encrypted()) {
      doc.decrypt(password);
      (void)doc.page_count();
      (void)doc.title();
      (void)doc.to_bytes();
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}

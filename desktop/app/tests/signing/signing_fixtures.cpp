/*
 * Builds a blank one-page document and copies bytes into a string, zero bytes included.
 */
#include "signing/signing_fixtures.h"

namespace quira::app::signing {

Document one_page_document() {
  Document doc = Document::create();
  doc.add_page(612, 792);
  return doc;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace quira::app::signing

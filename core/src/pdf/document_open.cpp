// Opening a Document from the bytes of a file: the guarded full read, its
// unguarded body and the fast read of a linearized file's first page.
#include "pdf/document.h"

#include "pdf/parser.h"

namespace quira {

namespace {

// Keeps the file's bytes when it holds signed signatures, so a later save
// can append an update instead of breaking them.
void keep_source(Document& doc, ByteView bytes) {
  // SOURCE-RECORD: call Document::record_source(bytes) here once it exists.
  (void)doc;
  (void)bytes;
}

}  // namespace

Document Document::from_bytes(ByteView bytes) {
  return error::catch_pdf("open", [&] { return parse_bytes(bytes); });
}

Document Document::parse_bytes(ByteView bytes) {
  Parser parser(bytes);
  Document doc = from_parsed(parser.parse());
  keep_source(doc, bytes);
  return doc;
}

Document Document::from_bytes_first_page(ByteView bytes) {
  if (bytes.size() < 11 || !is_linearized_quick(bytes)) return from_bytes(bytes);
  Parser parser(bytes);
  Document doc = from_parsed(parser.parse_first_page_only());
  keep_source(doc, bytes);
  return doc;
}

}  // namespace quira

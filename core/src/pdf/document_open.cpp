// Opening a Document from the bytes of a file: the guarded full read, its
// unguarded body and the fast read of a linearized file's first page.
#include "pdf/document.h"

#include "pdf/file_bytes.h"
#include "pdf/parser.h"

namespace quira {

Document Document::from_bytes(ByteView bytes) {
  return error::catch_pdf("open", [&] { return parse_bytes(bytes); });
}

Document Document::from_bytes(std::shared_ptr<const Bytes> bytes) {
  return error::catch_pdf("open", [&] {
    Parser parser(*bytes);
    parser.defer_stream_decoding();
    parser.refer_to(FileBytes::in_memory(bytes));
    Document doc = from_parsed(parser.parse());
    doc.record_source(std::move(bytes));
    return doc;
  });
}

Document Document::from_file(const std::filesystem::path& path) {
  return error::catch_pdf("open", [&] {
    std::shared_ptr<const FileBytes> file = FileBytes::open(path);
    const FileBytes::Mapping mapping(*file);
    Parser parser(mapping.view());
    parser.defer_stream_decoding();
    parser.refer_to(file);
    Document doc = from_parsed(parser.parse());
    doc.record_source(mapping.view());
    // What was parsed is the file as opened, not one written meanwhile.
    file->check_unchanged();
    return doc;
  });
}

Document Document::parse_bytes(ByteView bytes) {
  Parser parser(bytes);
  parser.defer_stream_decoding();
  Document doc = from_parsed(parser.parse());
  doc.record_source(bytes);
  return doc;
}

Document Document::from_bytes_first_page(ByteView bytes) {
  if (bytes.size() < 11 || !is_linearized_quick(bytes)) return from_bytes(bytes);
  Parser parser(bytes);
  parser.defer_stream_decoding();
  Document doc = from_parsed(parser.parse_first_page_only());
  doc.record_source(bytes);
  return doc;
}

}  // namespace quira

/*
 * Builds each PdfError through a named factory: the private constructor takes the kind and the
 * finished message, and the factory then stores the raw payload for kinds that carry one.
 * number_a_ holds a byte offset, a page index or a page number depending on the kind, so check
 * kind() before reading offset(), index() or page(). panic_message() supplies the text that
 * catch_pdf() wraps in an InvalidStructure error.
 */
#include "pdf/error.h"

#include <fmt/format.h>

#include <system_error>

namespace quira {


PdfError PdfError::io(std::string text) {
  // The message copies the text first; the move below empties it, so the two steps cannot be
  // swapped.
  PdfError e(Kind::Io, "I/O error: " + text);
  e.text_ = std::move(text);
  return e;
}

// ENOENT, for instance, gives the message "I/O error: No such file or directory", while text()
// holds the part without the prefix.
PdfError PdfError::io_errno(int error) { return io(std::system_category().message(error)); }

PdfError PdfError::parse(std::size_t offset, std::string text) {
  PdfError e(Kind::Parse, fmt::format("PDF parse error at byte offset {}: {}", offset, text));
  e.number_a_ = offset;
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::invalid_header() {
  return PdfError(Kind::InvalidHeader, "Invalid PDF header: expected %PDF-x.y");
}

PdfError PdfError::xref_corrupted() {
  return PdfError(Kind::XrefCorrupted, "Cross-reference table is corrupted or missing");
}

PdfError PdfError::object_not_found(ObjectId id) {
  PdfError e(Kind::ObjectNotFound, fmt::format("Object not found: {} {} obj", id.id, id.gen));
  e.id_ = id;
  return e;
}

PdfError PdfError::invalid_object_type(std::string expected, std::string found) {
  PdfError e(Kind::InvalidObjectType,
             fmt::format("Invalid object type: expected {}, found {}", expected, found));
  // Only the expected type is kept as payload; the found type survives in the message alone.
  e.text_ = std::move(expected);
  return e;
}

PdfError PdfError::unsupported_filter(std::string name) {
  PdfError e(Kind::UnsupportedFilter, "Unsupported filter: " + name);
  e.text_ = std::move(name);
  return e;
}

PdfError PdfError::decompression(std::string text) {
  PdfError e(Kind::Decompression, "Decompression error: " + text);
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::invalid_page_index(std::size_t index, std::size_t count) {
  PdfError e(Kind::InvalidPageIndex,
             fmt::format("Invalid page index: {} (document has {} pages)", index, count));
  // For index 7 of a 5-page document, index() gives 7 and count() gives 5.
  e.number_a_ = index;
  e.number_b_ = count;
  return e;
}

PdfError PdfError::encryption(std::string text) {
  PdfError e(Kind::Encryption, "Encryption error: " + text);
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::invalid_password() { return PdfError(Kind::InvalidPassword, "Invalid password"); }

PdfError PdfError::unsupported_encryption(std::string text) {
  PdfError e(Kind::UnsupportedEncryption, "Unsupported encryption algorithm: " + text);
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::invalid_structure(std::string text) {
  PdfError e(Kind::InvalidStructure, "Invalid or corrupted PDF structure: " + text);
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::no_pages() {
  return PdfError(Kind::NoPages,
                  "Document has no pages \u2014 the page tree is empty or could not be resolved");
}

PdfError PdfError::render_failed(std::size_t page, std::string text) {
  PdfError e(Kind::RenderFailed, fmt::format("Page {} could not be rendered: {}", page, text));
  e.number_a_ = page;
  e.text_ = std::move(text);
  return e;
}

PdfError PdfError::password_required() {
  return PdfError(Kind::PasswordRequired,
                  "Document is encrypted and requires a password to view content");
}

PdfError PdfError::not_decrypted() {
  return PdfError(Kind::NotDecrypted,
                  "Document content is encrypted but has not been decrypted \u2014 call decrypt() first");
}

PdfError PdfError::other(std::string text) {
  // No prefix is added, so message() and text() are equal for this kind.
  PdfError e(Kind::Other, text);
  e.text_ = std::move(text);
  return e;
}

// Doubled braces print as single ones: id 12, gen 0 gives "ObjectId { id: 12, gen: 0 }".
std::string ObjectId::debug_text() const { return fmt::format("ObjectId {{ id: {}, gen: {} }}", id, gen); }

namespace error {

std::string panic_message(std::exception_ptr failure) {
  try {
    // Rethrowing a null exception_ptr is undefined, so a null one skips to the final return.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    // A std::string cannot be built from a null pointer.
    return s ? s : "internal error";
  } catch (...) {
  }
  return "internal error";
}

}  // namespace error
}  // namespace quira

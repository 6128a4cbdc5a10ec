// The engine's single error type and the guard around its entry points.
// Every fallible engine operation throws a PdfError; the guard turns any
// other escaping exception into InvalidStructure naming the operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/object_id.h"

namespace quira {

class PdfError : public std::exception {
 public:
  enum class Kind {
    Io,
    Parse,
    InvalidHeader,
    XrefCorrupted,
    ObjectNotFound,
    InvalidObjectType,
    UnsupportedFilter,
    Decompression,
    InvalidPageIndex,
    Encryption,
    InvalidPassword,
    UnsupportedEncryption,
    InvalidStructure,
    NoPages,
    RenderFailed,
    PasswordRequired,
    NotDecrypted,
    Other,
  };

  static PdfError io(std::string text);
  // Io with the system's message for an errno value.
  static PdfError io_errno(int error);
  static PdfError parse(std::size_t offset, std::string text);
  static PdfError invalid_header();
  static PdfError xref_corrupted();
  static PdfError object_not_found(ObjectId id);
  static PdfError invalid_object_type(std::string expected, std::string found);
  static PdfError unsupported_filter(std::string name);
  static PdfError decompression(std::string text);
  static PdfError invalid_page_index(std::size_t index, std::size_t count);
  static PdfError encryption(std::string text);
  static PdfError invalid_password();
  static PdfError unsupported_encryption(std::string text);
  static PdfError invalid_structure(std::string text);
  static PdfError no_pages();
  static PdfError render_failed(std::size_t page, std::string text);
  static PdfError password_required();
  static PdfError not_decrypted();
  static PdfError other(std::string text);

  Kind kind() const noexcept { return kind_; }
  // The kind's fixed message with the payload filled in.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

  // Payloads, for the kinds that carry them.
  const std::string& text() const noexcept { return text_; }
  std::size_t offset() const noexcept { return number_a_; }
  std::size_t index() const noexcept { return number_a_; }
  std::size_t count() const noexcept { return number_b_; }
  std::size_t page() const noexcept { return number_a_; }
  ObjectId object_id() const noexcept { return id_; }

 private:
  PdfError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
  std::string text_;
  std::size_t number_a_ = 0;
  std::size_t number_b_ = 0;
  ObjectId id_{};
};

namespace error {

// The text of an escaping failure: the exception's what() or a thrown
// string; anything else is "internal error".
std::string panic_message(std::exception_ptr failure);

// Runs an engine entry point. A PdfError passes through unchanged; any other
// exception becomes InvalidStructure "could not {op} this file: {message}".
template <class Body>
auto catch_pdf(std::string_view op, Body&& body) -> decltype(body()) {
  try {
    return std::forward<Body>(body)();
  } catch (const PdfError&) {
    throw;
  } catch (...) {
    throw PdfError::invalid_structure("could not " + std::string(op) + " this file: " +
                                      panic_message(std::current_exception()));
  }
}

}  // namespace error
}  // namespace quira

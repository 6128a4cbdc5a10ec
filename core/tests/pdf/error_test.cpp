/*
 * Pins the wording of PdfError and the way error::catch_pdf filters failures. The first test pairs
 * each factory with its kind and exact message. The others run bodies through catch_pdf and check
 * that a result or a PdfError comes through as it was, while other thrown values come out as
 * InvalidStructure with a readable text.
 */
#include "pdf/error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace quira {
namespace {

TEST(PdfErrorMessages, EveryKindHasItsFixedMessage) {
  struct Case {
    PdfError error;
    PdfError::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {PdfError::io("disk full"), PdfError::Kind::Io, "I/O error: disk full"},
      {PdfError::parse(42, "bad token"), PdfError::Kind::Parse, "PDF parse error at byte offset 42: bad token"},
      {PdfError::invalid_header(), PdfError::Kind::InvalidHeader, "Invalid PDF header: expected %PDF-x.y"},
      {PdfError::xref_corrupted(), PdfError::Kind::XrefCorrupted, "Cross-reference table is corrupted or missing"},
      {PdfError::object_not_found({12, 0}), PdfError::Kind::ObjectNotFound, "Object not found: 12 0 obj"},
      {PdfError::invalid_object_type("Dictionary", "Integer"), PdfError::Kind::InvalidObjectType,
       "Invalid object type: expected Dictionary, found Integer"},
      {PdfError::unsupported_filter("Foo"), PdfError::Kind::UnsupportedFilter, "Unsupported filter: Foo"},
      {PdfError::decompression("bad"), PdfError::Kind::Decompression, "Decompression error: bad"},
      {PdfError::invalid_page_index(5, 3), PdfError::Kind::InvalidPageIndex,
       "Invalid page index: 5 (document has 3 pages)"},
      {PdfError::encryption("x"), PdfError::Kind::Encryption, "Encryption error: x"},
      {PdfError::invalid_password(), PdfError::Kind::InvalidPassword, "Invalid password"},
      {PdfError::unsupported_encryption("V 9"), PdfError::Kind::UnsupportedEncryption,
       "Unsupported encryption algorithm: V 9"},
      {PdfError::invalid_structure("oops"), PdfError::Kind::InvalidStructure,
       "Invalid or corrupted PDF structure: oops"},
      {PdfError::no_pages(), PdfError::Kind::NoPages,
       "Document has no pages \u2014 the page tree is empty or could not be resolved"},
      {PdfError::render_failed(3, "boom"), PdfError::Kind::RenderFailed, "Page 3 could not be rendered: boom"},
      {PdfError::password_required(), PdfError::Kind::PasswordRequired,
       "Document is encrypted and requires a password to view content"},
      {PdfError::not_decrypted(), PdfError::Kind::NotDecrypted,
       "Document content is encrypted but has not been decrypted \u2014 call decrypt() first"},
      {PdfError::other("abc"), PdfError::Kind::Other, "abc"},
  };
  // The 18 is written by hand and not taken from the enum, so a new kind needs both a row above
  // and a new count.
  ASSERT_EQ(cases.size(), 18u);
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    // what() has to agree with message(), so a caller may report either one.
    EXPECT_STREQ(c.error.what(), c.message.c_str());
  }
}

TEST(CatchPdf, PassesResultsAndPdfErrorsThrough) {
  EXPECT_EQ(error::catch_pdf("open", [] { return 7; }), 7);
  try {
    // The return type is spelled out because a lambda that only throws would deduce void, and this
    // case is meant to match the int-returning body above.
    error::catch_pdf("open", []() -> int { throw PdfError::invalid_password(); });
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPassword);
  }
}

TEST(CatchPdf, TurnsForeignFailuresIntoInvalidStructure) {
  struct Case {
    // std::function gives the lambdas one type, so they can share an array.
    std::function<void()> body;
    std::string text;
  };
  // The text joins the action name with whatever detail the thrown value offers: what() for the
  // standard exception, the characters themselves for a std::string or a literal, and "internal
  // error" for 42, which carries no text.
  const std::vector<Case> cases = {
      {[] { throw std::out_of_range("index 9 out of range"); }, "could not save this file: index 9 out of range"},
      {[] { throw std::string("composed text"); }, "could not save this file: composed text"},
      {[] { throw "fixed text"; }, "could not save this file: fixed text"},
      {[] { throw 42; }, "could not save this file: internal error"},
  };
  for (const auto& c : cases) {
    try {
      error::catch_pdf("save", c.body);
      FAIL();
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::InvalidStructure);
      // text() is the detail alone; message() puts the kind's fixed prefix before it.
      EXPECT_EQ(e.text(), c.text);
      EXPECT_EQ(e.message(), "Invalid or corrupted PDF structure: " + c.text);
    }
  }
}

}  // namespace
}  // namespace quira

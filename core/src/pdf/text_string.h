// PDF text strings (metadata, outline titles, annotation and field texts)
// both ways: decode_pdf_text reads every form producers write,
// encode_pdf_text writes PDFDocEncoding when the text fits it and UTF-16BE
// with a byte-order mark otherwise. Below them, the UTF-8 and UTF-16BE
// primitives the engine's text code shares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quira {

// UTF-16 big-endian bytes to UTF-8; unpaired surrogates and an odd last byte
// give U+FFFD.
std::string utf16be_to_utf8(std::string_view bytes);
// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// One character of UTF-8 text at `pos` (which must be inside the text): its
// scalar value and length, or no value and length 1 for a byte that does
// not begin a well-formed sequence (overlong forms and surrogates included).
struct Utf8Char {
  std::optional<char32_t> value;
  std::size_t length = 1;
};
Utf8Char read_utf8_char(std::string_view text, std::size_t pos);

// Appends one scalar as UTF-16BE code units (a surrogate pair above U+FFFF);
// a value that is no scalar is written as U+FFFD.
void append_utf16be(std::string& out, char32_t cp);
// UTF-8 text as UTF-16BE bytes without a byte-order mark; each byte that
// does not begin a well-formed sequence becomes U+FFFD.
std::string utf8_to_utf16be(std::string_view text);

namespace text {

// A PDF text string's bytes as UTF-8 text: UTF-16BE after FE FF (unpaired
// surrogates as U+FFFD), UTF-8 after EF BB BF; otherwise the bytes as they
// are when they are valid UTF-8 holding a non-ASCII sequence (as many
// producers write), else PDFDocEncoding. Never fails.
std::string decode_pdf_text(std::string_view bytes);

// UTF-8 text as the bytes of a PDF text string: PDFDocEncoding when every
// character has a code there and decode_pdf_text reads the bytes back as
// the same text, else FE FF and UTF-16BE. Invalid UTF-8 is read as U+FFFD
// first. Text that would read back otherwise (PDFDocEncoding bytes that are
// also UTF-8, or that begin like a byte-order mark) takes UTF-16BE.
std::string encode_pdf_text(std::string_view text);

}  // namespace text

}  // namespace quira

// Turning the bytes of PDF strings into UTF-8 text for the document's own
// metadata: UTF-16BE after FE FF, else UTF-8 with invalid sequences replaced.
#pragma once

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

}  // namespace quira

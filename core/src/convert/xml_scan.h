// A small pull scanner over the XML of office package parts: start, end and
// empty-element tags with their raw attribute text, and character data;
// comments, processing instructions and declarations are skipped. Entity and
// character references are decoded on request. No DTDs, no namespaces
// resolved: prefixed names are compared as written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quira::convert::xml {

enum class TokenKind { Text, Open, Close, Empty };

struct Token {
  TokenKind kind = TokenKind::Text;
  std::string_view name;        // tags: the element name as written
  std::string_view attributes;  // Open and Empty: the text after the name
  std::string_view text;        // Text: raw character data (references not decoded)
  bool cdata = false;           // Text from a CDATA section: take it as it is
};

class Scanner {
 public:
  explicit Scanner(std::string_view xml) : xml_(xml) {}
  // The next token; none at the end, also inside an unterminated tag.
  std::optional<Token> next();

 private:
  std::string_view xml_;
  std::size_t pos_ = 0;
};

// Character data with the five predefined entities and numeric references
// naming a Unicode scalar value decoded; anything else stays as written.
std::string decode_text(std::string_view raw);
// The decoded text of a token (CDATA as it is).
std::string token_text(const Token& token);
// The decoded value of an attribute, by its name as written.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name);

}  // namespace quira::convert::xml

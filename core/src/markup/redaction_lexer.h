// The redaction engine's own content lexer: operands, operators and whole
// inline images with the byte positions the engine copies untouched
// instructions from. Dictionaries are opaque, numbers are read leniently
// and nothing fails. Executing instructions is the walk's (redactor.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/object.h"

namespace quira::redaction {

// Arrays (with inline images inside them) nested deeper than this are not
// read element by element: the rest of such an array is one Other token.
inline constexpr std::size_t kMaxArrayDepth = 256;
// Data bytes of one inline image the engine keeps; a larger image is
// dropped, as the content tokeniser skips it.
inline constexpr std::size_t kMaxInlineImageBytes = 64u << 20;

// A byte range of the source, end exclusive.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Tok {
  struct Name {
    std::string text;  // without the slash, # escapes kept
  };
  struct String {
    std::string bytes;
  };
  // Dictionaries, true, false, null, and operators or images in arrays.
  struct Other {};
  std::variant<double, Name, String, std::vector<Tok>, Other> value;

  const double* number_if() const { return std::get_if<double>(&value); }
  const std::string* name_if() const;
  const std::string* string_if() const;
  const std::vector<Tok>* array_if() const { return std::get_if<std::vector<Tok>>(&value); }
};

struct InlineImage {
  std::vector<std::pair<std::string, std::string>> entries;  // key, value text
  std::size_t data_begin = 0;
  std::size_t data_end = 0;
  bool terminated = false;  // an EI closed the data
};

struct Operator {
  std::string text;
};
struct NoLexeme {};
using Lexeme = std::variant<NoLexeme, Tok, Operator, InlineImage>;

class Lexer {
 public:
  explicit Lexer(ByteView data) : data_(data) {}

  // One lexeme starting at the current position, which must be below the
  // end and past whitespace and comments.
  Lexeme read_lexeme() { return read_lexeme_at(0); }
  // At "(": the decoded bytes of the literal string.
  std::string read_literal_string();
  // After the operator "BI": the dictionary pairs and the data range.
  InlineImage read_inline_image() { return read_inline_image_at(1); }
  void skip_whitespace_and_comments();

  bool at_end() const { return pos_ >= data_.size(); }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }
  ByteView data() const { return data_; }

 private:
  Lexeme read_lexeme_at(std::size_t depth);
  InlineImage read_inline_image_at(std::size_t depth);
  Tok read_array(std::size_t depth);
  void skip_array_rest();
  void skip_dictionary();
  std::string read_hex_string();
  std::string_view read_regular();
  void find_image_end(InlineImage& image);

  ByteView data_;
  std::size_t pos_ = 0;
};

// Whitespace: NUL, TAB, LF, FF, CR and SPACE.
bool is_white(std::uint8_t c);
// A regular token's text as a number: the strict decimal reading, then the
// lenient one; none when neither applies.
std::optional<double> read_number(std::string_view text);

}  // namespace quira::redaction

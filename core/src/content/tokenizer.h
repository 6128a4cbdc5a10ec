// The content-stream tokeniser: one segment of content bytes into operand
// and operator tokens, inline images (BI ... ID ... EI) whole. It never
// fails: bytes that start no token are skipped, and a construct cut off by
// the end of the data ends there. Executing the tokens is the interpreter's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/object.h"

namespace quira {

class Token {
 public:
  struct Integer {
    std::int64_t value = 0;
    friend bool operator==(const Integer&, const Integer&) = default;
  };
  struct Real {
    double value = 0;
    friend bool operator==(const Real&, const Real&) = default;
  };
  struct LiteralString {
    std::string bytes;
    friend bool operator==(const LiteralString&, const LiteralString&) = default;
  };
  struct HexString {
    std::string bytes;
    friend bool operator==(const HexString&, const HexString&) = default;
  };
  struct Name {
    std::string text;  // without the slash, #xx escapes decoded
    friend bool operator==(const Name&, const Name&) = default;
  };
  struct Array {
    std::vector<Token> items;  // never nested
    friend bool operator==(const Array&, const Array&) = default;
  };
  struct Operator {
    std::string text;
    friend bool operator==(const Operator&, const Operator&) = default;
  };
  // true and false; which of the two is not kept.
  struct Boolean {
    friend bool operator==(Boolean, Boolean) { return true; }
  };
  struct InlineImage {
    std::vector<std::pair<std::string, std::string>> entries;  // key, value text; source order
    Bytes data;
    friend bool operator==(const InlineImage&, const InlineImage&) = default;
  };

  enum class Kind { Integer, Real, LiteralString, HexString, Name, Array, Operator, Boolean, InlineImage };
  // The image sits behind a shared pointer so that tokens stay small and
  // copying one never copies image data.
  using Value = std::variant<Integer, Real, LiteralString, HexString, Name, Array, Operator, Boolean,
                             std::shared_ptr<const InlineImage>>;

  Token(Integer v) : value_(v) {}
  Token(Real v) : value_(v) {}
  Token(LiteralString v) : value_(std::move(v)) {}
  Token(HexString v) : value_(std::move(v)) {}
  Token(Name v) : value_(std::move(v)) {}
  Token(Array v) : value_(std::move(v)) {}
  Token(Operator v) : value_(std::move(v)) {}
  Token(Boolean v) : value_(v) {}
  Token(InlineImage v) : value_(std::make_shared<const InlineImage>(std::move(v))) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  bool is_operator() const { return kind() == Kind::Operator; }
  bool is_operator(std::string_view text) const;
  const std::int64_t* integer_if() const;
  const double* real_if() const;
  const std::string* name_if() const;
  const std::string* operator_if() const;
  // The bytes of a literal or hex string.
  const std::string* string_if() const;
  const std::vector<Token>* array_if() const;
  const InlineImage* inline_image_if() const;

  friend bool operator==(const Token& a, const Token& b);

 private:
  Value value_;
};

namespace graphics {

// Tokens (array elements included) one segment yields; the rest of a larger
// segment is ignored. Bounds the token list at about 640 MB.
inline constexpr std::size_t kMaxTokens = 16'000'000;
// Bytes a literal or hex string keeps; the rest of the string is read and
// dropped. Shown text and marked-content strings are far shorter.
inline constexpr std::size_t kMaxStringBytes = 16u << 20;
// Data of one inline image; a larger one is skipped whole (the format
// recommends 4 KB; real files stay well below this).
inline constexpr std::size_t kMaxInlineImageBytes = 64u << 20;
// Entries kept of one inline-image dictionary; further ones are read and dropped.
inline constexpr std::size_t kMaxInlineImageEntries = 256;
// Nesting of arrays inside one inline-image value text; deeper text reads as a name.
inline constexpr int kMaxInlineValueDepth = 32;

// A forward pass over one segment, one token per call.
class Tokenizer {
 public:
  explicit Tokenizer(ByteView data) : data_(data) {}
  // None at the end of the segment or once kMaxTokens tokens were made.
  std::optional<Token> next();
  std::size_t position() const { return pos_; }

 private:
  std::optional<Token> read_array();
  std::optional<Token> read_inline_image();
  bool take_budget();

  ByteView data_;
  std::size_t pos_ = 0;
  std::size_t budget_ = kMaxTokens;
  bool done_ = false;
};

// The whole segment at once.
std::vector<Token> tokenize(ByteView data);

// Each reader starts at the construct's first byte ("(", "<", the digit or
// letter) and leaves pos after it.
std::string read_literal_string(ByteView data, std::size_t& pos);
std::string read_hex_string(ByteView data, std::size_t& pos);
// None when the byte at pos starts no number or word; pos then moves by one.
std::optional<Token> read_number_or_operator(ByteView data, std::size_t& pos);

// An inline-image value text as a PdfObject: integer, boolean, real,
// dictionary, hex string, array, else a name.
PdfObject inline_value_to_object(std::string_view text);
// BPC, CS, D, DP, F, H, I, IM and W to their full names; others unchanged.
std::string_view expand_inline_image_key(std::string_view key);
// The inline image as a stream: keys expanded, values converted, a later
// duplicate key replacing an earlier one.
PdfObject inline_image_object(const Token::InlineImage& image);

// An Integer or Real operand as a float; any other token 0.
double num_f64(const Token& token);

}  // namespace graphics
}  // namespace quira

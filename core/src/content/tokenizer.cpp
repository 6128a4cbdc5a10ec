/*
 * Cuts the bytes of a content stream into tokens, one per call of next(), which looks at the first
 * byte or two and hands over to the matching reader. Each reader starts on the token's first byte
 * and leaves the position just behind what it consumed, so the readers can follow one another
 * without backtracking. Position, remaining token budget and the done flag are shared by next(),
 * read_array() and read_inline_image(); once done is set, next() returns nothing more. Malformed
 * input is not reported: stray bytes are skipped and unterminated strings or arrays end with the
 * data.
 */
#include "content/tokenizer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "pdf/lexer.h"
#include "pdf/text_string.h"

namespace quira {

bool Token::is_operator(std::string_view text) const {
  const auto* op = operator_if();
  return op && *op == text;
}
const std::int64_t* Token::integer_if() const {
  const auto* v = std::get_if<Integer>(&value_);
  return v ? &v->value : nullptr;
}
const double* Token::real_if() const {
  const auto* v = std::get_if<Real>(&value_);
  return v ? &v->value : nullptr;
}
const std::string* Token::name_if() const {
  const auto* v = std::get_if<Name>(&value_);
  return v ? &v->text : nullptr;
}
const std::string* Token::operator_if() const {
  const auto* v = std::get_if<Operator>(&value_);
  return v ? &v->text : nullptr;
}
// Literal and hexadecimal strings both answer here with their decoded bytes; a caller that must
// tell the two apart has to look at kind().
const std::string* Token::string_if() const {
  if (const auto* l = std::get_if<LiteralString>(&value_)) return &l->bytes;
  if (const auto* h = std::get_if<HexString>(&value_)) return &h->bytes;
  return nullptr;
}
const std::vector<Token>* Token::array_if() const {
  const auto* v = std::get_if<Array>(&value_);
  return v ? &v->items : nullptr;
}
const Token::InlineImage* Token::inline_image_if() const {
  const auto* v = std::get_if<std::shared_ptr<const InlineImage>>(&value_);
  return v ? v->get() : nullptr;
}

// Inline images are held through a shared pointer, so comparing the variants directly would
// compare addresses. They are compared by content instead, and the kinds are checked first so that
// both pointers can be dereferenced.
bool operator==(const Token& a, const Token& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Token::Kind::InlineImage) return *a.inline_image_if() == *b.inline_image_if();
  return a.value_ == b.value_;
}

namespace graphics {

namespace {

bool is_whitespace(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// Unlike is_whitespace, this leaves out the zero byte: around BI, ID and EI a zero is treated as
// data, not as a separator.
bool is_inline_whitespace(std::uint8_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
// Writers put the first key right after BI as often as after a space.
bool starts_inline_dictionary(std::uint8_t c) { return is_inline_whitespace(c) || c == '/'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Digits, quotes and the star may continue a word, as in d0 or T*. A leading digit never gets this
// far, because read_number_or_operator tries numbers first.
bool is_word_byte(std::uint8_t c) { return is_letter(c) || is_digit(c) || c == '"' || c == '\'' || c == '*'; }
bool is_name_delimiter(std::uint8_t c) {
  switch (c) {
    case 9: case 10: case 12: case 13: case 32:
    case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return false;
  }
}
int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inner loop stops on the line break that ends a comment; the outer loop then consumes it as
// whitespace. Afterwards the position is at a significant byte or at the end of the data.
void skip_whitespace_and_comments(ByteView data, std::size_t& pos) {
  while (pos < data.size()) {
    std::uint8_t c = data[pos];
    if (is_whitespace(c)) {
      ++pos;
    } else if (c == '%') {
      while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
    } else {
      return;
    }
  }
}

std::string decode_name_bytes(ByteView bytes) { return parser::decode_name_escapes(as_chars(bytes)); }

// The byte that stops the scan is not consumed. The result is a view into data, empty when the
// first byte already stops, and is valid only as long as data is.
template <class Stop>
ByteView take_until(ByteView data, std::size_t& pos, Stop stop) {
  std::size_t start = pos;
  while (pos < data.size() && !stop(data[pos])) ++pos;
  return data.subspan(start, pos - start);
}

// The position must be on the slash. A slash directly followed by a delimiter gives an empty name,
// not an error.
std::string read_name(ByteView data, std::size_t& pos) {
  ++pos;  // the slash
  return decode_name_bytes(take_until(data, pos, is_name_delimiter));
}

// Bytes beyond the cap are dropped without a signal. The string readers still run on to the
// closing delimiter, so an overlong string does not spill its tail into the following tokens.
void push_capped(std::string& out, std::uint8_t byte) {
  if (out.size() < kMaxStringBytes) out.push_back(static_cast<char>(byte));
}

// Decimal text to a double, locale-free: a leading "+" allowed; overflow
// gives infinity and underflow 0, as the decimal readers of the format do.
std::optional<double> parse_double(std::string_view text) {
  // from_chars accepts a minus but no plus, hence the removal. A plus followed by another sign
  // stays in place and makes the parse fail.
  if (text.size() >= 2 && text[0] == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc() && end == text.data() + text.size()) return value;
  if (ec == std::errc::result_out_of_range) {
    // The error code is the same for too large and too small, and value is left untouched. Parsing
    // again in the wider type recovers the magnitude, and narrowing it then gives infinity or
    // zero.
    long double wide = 0;
    auto [wide_end, wide_ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (wide_ec == std::errc() && wide_end == text.data() + text.size()) return static_cast<double>(wide);
    if (wide_ec == std::errc::result_out_of_range) {
      // Beyond even long double: the sign of the exponent decides.
      auto e = text.find_first_of("eE");
      bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
      bool negative = text[0] == '-';
      double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      return negative ? -magnitude : magnitude;
    }
  }
  return std::nullopt;
}

// The whole text must be one integer that fits 64 bits, otherwise nothing is returned;
// read_number_or_operator turns that into 0.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty() || text[0] == '+') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// ---- readers ----

std::string read_literal_string(ByteView data, std::size_t& pos) {
  std::string out;
  const std::size_t n = data.size();
  ++pos;  // the "("
  // Counts the opening parenthesis already consumed. Balanced inner pairs belong to the text, so
  // (a(b)c) yields a(b)c, and only the parenthesis that brings the depth to 0 ends the string and
  // is left out.
  std::size_t depth = 1;
  while (pos < n) {
    std::uint8_t c = data[pos++];
    if (c == '(') {
      ++depth;
      push_capped(out, c);
    } else if (c == ')') {
      if (--depth == 0) break;
      push_capped(out, c);
    } else if (c == '\\') {
      if (pos >= n) break;
      std::uint8_t e = data[pos++];
      switch (e) {
        case 'n': push_capped(out, '\n'); break;
        case 'r': push_capped(out, '\r'); break;
        case 't': push_capped(out, '\t'); break;
        case 'b': push_capped(out, 8); break;
        case 'f': push_capped(out, 12); break;
        // A backslash before a line break joins the lines and adds nothing; CR LF counts as one
        // break.
        case '\n': break;
        case '\r':
          if (pos < n && data[pos] == '\n') ++pos;
          break;
        default:
          if (e >= '0' && e <= '7') {
            // One to three octal digits: \053 gives 5 * 8 + 3 = 43, and in \0533 the last 3 is an
            // ordinary character. Values above 255 keep their low eight bits, so \777 becomes 255.
            unsigned value = e - '0';
            for (int k = 0; k < 2 && pos < n && data[pos] >= '0' && data[pos] <= '7'; ++k)
              value = value * 8 + (data[pos++] - '0');
            push_capped(out, static_cast<std::uint8_t>(value & 0xFF));
          } else {
            push_capped(out, e);  // also "(", ")" and the backslash
          }
      }
    } else {
      // A run of plain bytes goes in at once.
      std::size_t run = pos - 1;
      while (pos < n && data[pos] != '(' && data[pos] != ')' && data[pos] != '\\') ++pos;
      // The inner min keeps the unsigned subtraction from wrapping. Once the string is full, room
      // is 0 and the run is consumed without being stored.
      std::size_t room = kMaxStringBytes - std::min(kMaxStringBytes, out.size());
      out.append(reinterpret_cast<const char*>(data.data() + run), std::min(room, pos - run));
    }
  }
  return out;
}

std::string read_hex_string(ByteView data, std::size_t& pos) {
  std::string out;
  ++pos;  // the "<"
  // Holds the first digit of a pair, or -1 when none is waiting. Bytes that are not hex digits are
  // skipped and may even split a pair.
  int high = -1;
  while (pos < data.size()) {
    std::uint8_t c = data[pos++];
    if (c == '>') break;
    int v = hex_value(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      push_capped(out, static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A lone last digit counts as the high half of a byte: <4A7> gives 0x4A and 0x70.
  if (high >= 0) push_capped(out, static_cast<std::uint8_t>(high * 16));
  return out;
}

// Needs pos inside the data. Every path consumes at least one byte, which is what keeps the loops
// in next() and read_array() moving forward.
std::optional<Token> read_number_or_operator(ByteView data, std::size_t& pos) {
  const std::size_t n = data.size();
  const std::size_t start = pos;
  std::uint8_t c = data[pos];
  if (is_digit(c) || c == '+' || c == '-' || c == '.') {
    bool dot = c == '.';
    ++pos;
    while (pos < n) {
      std::uint8_t d = data[pos];
      if (is_digit(d)) {
        ++pos;
      } else if (d == '.' && !dot) {
        dot = true;
        ++pos;
      } else {
        // A second dot or a sign inside a number ends it and starts the next token: 1.2.3 reads as
        // 1.2 and .3, and 1-2 as 1 and -2.
        break;
      }
    }
    std::string_view text = as_chars(data.subspan(start, pos - start));
    if (text == "+" || text == "-" || text == ".") return Token(Token::Operator{std::string(text)});
    if (dot) return Token(Token::Real{parse_double(text).value_or(0.0)});
    return Token(Token::Integer{parse_i64(text).value_or(0)});
  }
  if (is_letter(c) || c == '"' || c == '\'' || c == '*') {
    std::string_view word = as_chars(take_until(data, pos, [](std::uint8_t b) { return !is_word_byte(b); }));
    if (word == "true" || word == "false") return Token(Token::Boolean{});
    return Token(Token::Operator{std::string(word)});
  }
  // The byte starts neither a number nor a word, for example a stray closing bracket. It is
  // consumed and the caller carries on without a token.
  ++pos;
  return std::nullopt;
}

// ---- the main loop ----

bool Tokenizer::take_budget() {
  if (budget_ == 0) {
    done_ = true;
    return false;
  }
  --budget_;
  return true;
}

std::optional<Token> Tokenizer::next() {
  const std::size_t n = data_.size();
  while (!done_) {
    skip_whitespace_and_comments(data_, pos_);
    if (pos_ >= n || budget_ == 0) {
      done_ = true;
      break;
    }
    std::uint8_t c = data_[pos_];
    std::optional<Token> token;
    if (c == '(') {
      token = Token(Token::LiteralString{read_literal_string(data_, pos_)});
    } else if (c == '/') {
      token = Token(Token::Name{read_name(data_, pos_)});
    } else if (c == '<' && pos_ + 1 < n && data_[pos_ + 1] != '<') {
      token = Token(Token::HexString{read_hex_string(data_, pos_)});
    } else if (c == '<' && pos_ + 1 < n) {
      // The closing >> needs no branch of its own: read_number_or_operator drops its two bytes one
      // at a time.
      pos_ += 2;  // "<<": a dictionary's entries are read as separate operands
      continue;
    } else if (c == '[') {
      token = read_array();
    } else if (c == 'B' && pos_ + 1 < n && data_[pos_ + 1] == 'I' &&
               (pos_ + 2 == n || starts_inline_dictionary(data_[pos_ + 2]))) {
      // This test has to come before the general operator branch, which would read BI as a plain
      // word and leave the binary image data to be tokenized.
      token = read_inline_image();
    } else {
      token = read_number_or_operator(data_, pos_);
    }
    if (token && take_budget()) return token;
  }
  return std::nullopt;
}

// Gives a token even when the closing bracket is missing or the budget runs out, holding the items
// read so far. An opening bracket inside the array is dropped as a stray byte, so input cannot
// drive any recursion.
std::optional<Token> Tokenizer::read_array() {
  const std::size_t n = data_.size();
  ++pos_;  // the "["
  Token::Array array;
  while (true) {
    skip_whitespace_and_comments(data_, pos_);
    if (pos_ >= n) break;
    std::uint8_t c = data_[pos_];
    if (c == ']') {
      ++pos_;
      break;
    }
    std::optional<Token> item;
    if (c == '(') {
      item = Token(Token::LiteralString{read_literal_string(data_, pos_)});
    } else if (c == '/') {
      item = Token(Token::Name{read_name(data_, pos_)});
    } else if (c == '<' && pos_ + 1 < n && data_[pos_ + 1] != '<') {
      item = Token(Token::HexString{read_hex_string(data_, pos_)});
    } else if (c == '<' && pos_ + 1 < n) {
      pos_ += 2;
    } else {
      item = read_number_or_operator(data_, pos_);
    }
    if (item) {
      // With a budget of 3, two items are stored, the third is dropped and reading ends; the last
      // unit pays for the array when next() returns it.
      if (budget_ <= 1) {  // one is kept for the array itself
        done_ = true;
        break;
      }
      --budget_;
      array.items.push_back(std::move(*item));
    }
  }
  return Token(std::move(array));
}

// Reads key and value pairs up to ID, then raw bytes up to EI, and returns all of it as one token
// that costs one unit of budget.
std::optional<Token> Tokenizer::read_inline_image() {
  const std::size_t n = data_.size();
  pos_ += 2;  // "BI"
  if (pos_ < n && is_inline_whitespace(data_[pos_])) ++pos_;
  skip_whitespace_and_comments(data_, pos_);

  Token::InlineImage image;
  std::optional<std::size_t> data_start;
  // The stop sets differ because values may follow without a space: a key ends at a name,
  // dictionary or array, while a bare value ends only at whitespace or the next slash, as in /W
  // 8/H 8.
  auto stops_key = [](std::uint8_t b) { return is_inline_whitespace(b) || b == '/' || b == '<' || b == '['; };
  auto stops_name = [](std::uint8_t b) { return is_inline_whitespace(b) || b == '/' || b == '['; };
  auto stops_value = [](std::uint8_t b) { return is_inline_whitespace(b) || b == '/'; };
  while (pos_ < n) {
    const std::size_t round_start = pos_;
    if (data_[pos_] == '/') {
      ++pos_;
    } else if (data_[pos_] == 'I' && pos_ + 1 < n && data_[pos_ + 1] == 'D' &&
               (pos_ + 2 == n || is_inline_whitespace(data_[pos_ + 2]))) {
      std::size_t start = pos_ + 2;
      // At most one separator byte after ID is skipped; whatever follows already belongs to the
      // image data.
      if (start < n && (data_[start] == '\n' || data_[start] == '\r' || data_[start] == ' ')) ++start;
      data_start = start;
      break;
    }
    std::string key = decode_name_bytes(take_until(data_, pos_, stops_key));
    if (pos_ < n) skip_whitespace_and_comments(data_, pos_);

    std::string value;
    if (pos_ < n) {
      std::uint8_t c = data_[pos_];
      if (c == '/') {
        ++pos_;
        value = decode_name_bytes(take_until(data_, pos_, stops_name));
      } else if (c == '<' && pos_ + 1 < n && data_[pos_ + 1] == '<') {
        std::size_t start = pos_ + 2;
        std::string_view rest = as_chars(data_.subspan(start));
        std::size_t close = rest.find(">>");
        if (close != std::string_view::npos) {
          // A dictionary value is kept as text without its angle brackets and ends at the first
          // >>, whereas an array value below keeps its square brackets.
          value = utf8_lossy(rest.substr(0, close));
          pos_ = start + close + 2;
        } else {
          value = utf8_lossy(start < n - 1 ? rest.substr(0, n - 1 - start) : std::string_view());
          pos_ = n;
        }
      } else if (c == '[') {
        std::string_view rest = as_chars(data_.subspan(pos_));
        std::size_t close = rest.find(']');
        std::size_t len = close == std::string_view::npos ? rest.size() : close + 1;
        value = utf8_lossy(rest.substr(0, len));
        pos_ += len;
      } else {
        value = utf8_lossy(as_chars(take_until(data_, pos_, stops_value)));
      }
    }
    // Entries beyond the cap are still parsed, so that ID is found, but not stored.
    if (image.entries.size() < kMaxInlineImageEntries) image.entries.emplace_back(std::move(key), std::move(value));
    skip_whitespace_and_comments(data_, pos_);
    if (pos_ == round_start) ++pos_;  // every round consumes input
  }
  if (!data_start) {
    done_ = true;  // no ID: the image is dropped and the segment ends
    return std::nullopt;
  }

  // The first EI between inline whitespace; the end of the data also ends it.
  const std::size_t start = *data_start;
  std::size_t end = n;
  std::size_t resume = n;
  for (std::size_t q = start; q + 1 < n; ++q) {
    // Jumps straight to the next E. The length leaves out the last byte, so reading data_[q + 1]
    // stays in range.
    const void* hit = std::memchr(data_.data() + q, 'E', n - 1 - q);
    if (!hit) break;
    q = static_cast<const std::uint8_t*>(hit) - data_.data();
    if (data_[q + 1] == 'I' && q >= 1 && is_inline_whitespace(data_[q - 1]) &&
        (q + 2 == n || is_inline_whitespace(data_[q + 2]))) {
      // The whitespace before EI is not image data. With data starting at 10 and E at 14, end is
      // 13 and three bytes are kept. When EI follows ID directly, q - 1 lies before start, and the
      // max makes the data empty instead of letting end - start wrap.
      end = std::max(start, q - 1);
      resume = q + 2;
      break;
    }
  }
  if (resume == n && end == n) done_ = true;  // no EI: the data runs to the end
  pos_ = resume;
  // An oversized image is dropped, but the position is already past EI, so next() goes on with the
  // operators behind it.
  if (end - start > kMaxInlineImageBytes) return std::nullopt;
  image.data.assign(data_.begin() + start, data_.begin() + end);
  return Token(std::move(image));
}

std::vector<Token> tokenize(ByteView data) {
  std::vector<Token> tokens;
  // Typical content spends four to five bytes per token; reserving for that
  // avoids moving every token on each growth (untouched room costs no pages).
  tokens.reserve(std::min(data.size() / 4 + 16, kMaxTokens));
  Tokenizer tokenizer(data);
  while (auto token = tokenizer.next()) tokens.push_back(std::move(*token));
  return tokens;
}

// Tokens that are not numbers count as 0, so a caller that must tell a wrong operand from a real
// zero has to check the kind itself. Integers beyond 2^53 may be rounded.
double num_f64(const Token& token) {
  if (const auto* i = token.integer_if()) return static_cast<double>(*i);
  if (const auto* r = token.real_if()) return *r;
  return 0.0;
}

}  // namespace graphics
}  // namespace quira

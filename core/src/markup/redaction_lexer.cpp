/*
 * Turns content bytes into lexemes by looking at the first byte and handing over to a reader for
 * strings, names, arrays, dictionaries or plain tokens. The readers share one position that they
 * move forward, and malformed input gives a shorter value, an Other token or no lexeme instead of
 * an error. Arrays and inline images call back into the lexeme reader with a growing depth, which
 * bounds the recursion. Before each lexeme the caller must skip white space and comments and check
 * for the end, because the first byte is read without a bounds check.
 */
#include "markup/redaction_lexer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "pdf/lexer.h"
#include "pdf/text_string.h"

namespace quira::redaction {

namespace {

bool is_delim(std::uint8_t c) { return parser::is_delimiter(c); }

// True for empty text, so the caller has to check for itself that there is a digit.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Only the first argument is folded to lower case; the second must already be in lower case.
bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The strict reading: [sign] digits [. digits] [e [sign] digits], with
// digits on at least one side of the point; or inf, infinity, nan.
std::optional<double> strict_number(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    // The sign is taken off here and put back at the end, because from_chars does not accept a
    // leading plus.
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity"))
    return negative ? -INFINITY : INFINITY;
  if (equals_nocase(body, "nan")) return NAN;
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++frac_digits;
  }
  // "5." and ".5" pass, while a lone "." fails here and is left to read_number.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    // An exponent needs at least one digit: "1e" and "1e+" are not numbers.
    if (j >= body.size() || !all_digits(body.substr(j))) return std::nullopt;
    i = body.size();
  }
  // Leftover characters refuse the whole token, as in "12abc" or "1.2.3".
  if (i != body.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow and underflow.
    const auto e = body.find_first_of("eE");
    // The sign of the exponent tells the two range errors apart: 1e-400 becomes 0 and 1e400
    // becomes infinity.
    const bool tiny = e != std::string_view::npos && body.substr(e + 1).starts_with('-');
    value = tiny ? 0.0 : INFINITY;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

bool is_white(std::uint8_t c) { return parser::is_whitespace(c); }

// The lenient pass drops all leading signs and lets the first one decide, so "--5" is -5 and "+-5"
// is 5. It admits only digits and points after the signs, so "--1e5" is refused, and a lone "."
// counts as 0.
std::optional<double> read_number(std::string_view text) {
  if (auto v = strict_number(text)) return v;
  std::string_view rest = text;
  while (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (c != '.' && (c < '0' || c > '9')) return std::nullopt;
  std::optional<double> v = rest == "." ? std::optional<double>(0.0) : strict_number(rest);
  if (!v) v = strict_number("0" + std::string(rest));
  if (!v) return std::nullopt;
  return text[0] == '-' ? -*v : *v;
}

// Null when the token holds another kind of value; the pointer leads into this token and must not
// outlive it.
const std::string* Tok::name_if() const {
  const auto* n = std::get_if<Name>(&value);
  return n ? &n->text : nullptr;
}

const std::string* Tok::string_if() const {
  const auto* s = std::get_if<String>(&value);
  return s ? &s->bytes : nullptr;
}

// A comment is left at its line end, which the next pass of the loop takes as white space. On
// return the position is at the end or on the first byte of a lexeme.
void Lexer::skip_whitespace_and_comments() {
  const std::size_t n = data_.size();
  while (pos_ < n) {
    const std::uint8_t c = data_[pos_];
    if (is_white(c)) {
      ++pos_;
    } else if (c == '%') {
      while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
    } else {
      return;
    }
  }
}

// Balanced inner parentheses belong to the string: "(a(b)c)" gives "a(b)c". Without a closing
// parenthesis the string runs to the end of the data.
std::string Lexer::read_literal_string() {
  const std::size_t n = data_.size();
  ++pos_;  // "("
  std::size_t depth = 1;
  std::string out;
  while (pos_ < n) {
    const std::uint8_t c = data_[pos_++];
    // Escapes are handled before the parentheses, so an escaped one never alters the depth.
    if (c == '\\') {
      if (pos_ >= n) break;
      parser::decode_string_escape(data_.data(), n, pos_, out);
    } else if (c == '(') {
      ++depth;
      out += '(';
    } else if (c == ')') {
      if (--depth == 0) break;
      out += ')';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Bytes that are not hex digits are skipped. A last digit without a partner is the high half of a
// byte: "<414>" gives 0x41 and 0x40.
std::string Lexer::read_hex_string() {
  const std::size_t n = data_.size();
  ++pos_;  // "<"
  std::string out;
  int high = -1;
  while (pos_ < n) {
    const std::uint8_t c = data_[pos_++];
    if (c == '>') break;
    if (!parser::is_hex_digit(c)) continue;
    const int v = parser::hex_value(c);
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high << 4 | v);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high << 4);
  return out;
}

// Must start at "<<", so that the depth is at least 1 before the first ">>" lowers it; the counter
// is unsigned and would wrap. Literal strings are read whole, so that a ">>" inside one does not
// close the dictionary.
void Lexer::skip_dictionary() {
  const std::size_t n = data_.size();
  std::size_t depth = 0;
  while (pos_ < n) {
    const std::uint8_t c = data_[pos_];
    if (c == '<' && pos_ + 1 < n && data_[pos_ + 1] == '<') {
      ++depth;
      pos_ += 2;
    } else if (c == '>' && pos_ + 1 < n && data_[pos_ + 1] == '>') {
      pos_ += 2;
      if (--depth == 0) return;
    } else if (c == '(') {
      read_literal_string();
    } else {
      ++pos_;
    }
  }
}

// Past the depth limit: brackets are counted (strings read whole) up to the
// one closing the array, without building anything.
void Lexer::skip_array_rest() {
  const std::size_t n = data_.size();
  std::size_t depth = 1;
  ++pos_;  // "["
  while (pos_ < n) {
    const std::uint8_t c = data_[pos_];
    if (c == '(') {
      // This moves the position past the closing parenthesis itself, hence the continue before the
      // step below.
      read_literal_string();
      continue;
    }
    ++pos_;
    if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return;
    }
  }
}

// At the depth limit the array is skipped and becomes one Other token. Below it, an array without
// "]" keeps the items read up to the end of the data.
Tok Lexer::read_array(std::size_t depth) {
  if (depth >= kMaxArrayDepth) {
    skip_array_rest();
    return Tok{Tok::Other{}};
  }
  ++pos_;  // "["
  std::vector<Tok> items;
  while (true) {
    skip_whitespace_and_comments();
    if (at_end()) break;
    if (data_[pos_] == ']') {
      ++pos_;
      break;
    }
    const std::size_t before = pos_;
    Lexeme item = read_lexeme_at(depth + 1);
    if (auto* tok = std::get_if<Tok>(&item)) {
      items.push_back(std::move(*tok));
    } else if (!std::holds_alternative<NoLexeme>(item)) {
      // An operator or image still takes a slot, so later items keep their index; a stray
      // delimiter takes none.
      items.push_back(Tok{Tok::Other{}});
    }
    if (pos_ == before) ++pos_;
  }
  return Tok{std::move(items)};
}

// The view points into the source data and is empty when the first byte is a delimiter.
std::string_view Lexer::read_regular() {
  const std::size_t start = pos_;
  while (pos_ < data_.size() && !is_delim(data_[pos_])) ++pos_;
  return as_chars(data_.subspan(start, pos_ - start));
}

Lexeme Lexer::read_lexeme_at(std::size_t depth) {
  const std::uint8_t c = data_[pos_];
  switch (c) {
    case '(':
      return Tok{Tok::String{read_literal_string()}};
    // A closing or brace byte with no opener is consumed alone, so that reading goes on after it.
    case ')':
    case '>':
    case ']':
    case '{':
    case '}':
      ++pos_;
      return NoLexeme{};
    case '/': {
      // A slash with nothing regular behind it gives an empty name.
      ++pos_;
      return Tok{Tok::Name{utf8_lossy(read_regular())}};
    }
    case '<':
      if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
        skip_dictionary();
        return Tok{Tok::Other{}};
      }
      return Tok{Tok::String{read_hex_string()}};
    case '[':
      return read_array(depth);
    default:
      break;
  }
  const std::string_view raw = read_regular();
  // The byte must be consumed although it starts nothing, or the caller would meet it again
  // forever.
  if (raw.empty()) {
    ++pos_;
    return NoLexeme{};
  }
  const std::string text = utf8_lossy(raw);
  // Numbers are tried before words, so "inf" and "nan" become numbers and not operators.
  if (auto v = read_number(text)) return Tok{*v};
  if (text == "BI") {
    // An image inside an array or an image dictionary nests the reading;
    // past the depth limit the operator stands alone.
    if (depth >= kMaxArrayDepth) return Operator{text};
    return read_inline_image_at(depth + 1);
  }
  if (text == "true" || text == "false" || text == "null") return Tok{Tok::Other{}};
  return Operator{text};
}

// Reads key and value pairs up to ID, then finds the data. A value is kept as its source text less
// one leading slash: "/W 10 /CS /RGB" gives W with 10 and CS with RGB, and an array stays whole
// with its brackets.
InlineImage Lexer::read_inline_image_at(std::size_t depth) {
  InlineImage image;
  // The pairs read so far are kept, with an empty data range at the end of the source and
  // terminated left false.
  const auto end_unterminated = [&] {
    image.data_begin = image.data_end = pos_ = data_.size();
    return image;
  };
  while (true) {
    skip_whitespace_and_comments();
    if (at_end()) return end_unterminated();
    const std::size_t before = pos_;
    Lexeme lexeme = read_lexeme_at(depth);
    if (auto* op = std::get_if<Operator>(&lexeme)) {
      if (op->text == "ID") break;
      continue;
    }
    // A nested image has already consumed its own data, so the outer dictionary ends here as if at
    // ID.
    if (std::holds_alternative<InlineImage>(lexeme)) break;
    if (std::holds_alternative<NoLexeme>(lexeme)) {
      if (pos_ == before) ++pos_;
      continue;
    }
    const std::string* key = std::get<Tok>(lexeme).name_if();
    // Anything but a name where a key is due is skipped, and reading picks up again at the next
    // name.
    if (!key) continue;
    std::string key_text = *key;
    skip_whitespace_and_comments();
    if (at_end()) return end_unterminated();
    const std::size_t value_start = pos_;
    Lexeme value = read_lexeme_at(depth);
    // ID in place of a value ends the dictionary, and the key without a value is dropped.
    if (auto* op = std::get_if<Operator>(&value); op && op->text == "ID") break;
    if (std::holds_alternative<InlineImage>(value)) break;
    if (pos_ == value_start) ++pos_;
    std::string text = utf8_lossy(as_chars(data_.subspan(value_start, pos_ - value_start)));
    std::size_t a = 0, b = text.size();
    while (a < b && is_white(static_cast<std::uint8_t>(text[a]))) ++a;
    while (b > a && is_white(static_cast<std::uint8_t>(text[b - 1]))) --b;
    if (a < b && text[a] == '/') ++a;
    image.entries.emplace_back(std::move(key_text), text.substr(a, b - a));
  }
  // Only one white space byte separates ID from the data; further ones may belong to the image.
  if (pos_ < data_.size() && is_white(data_[pos_])) ++pos_;
  image.data_begin = pos_;
  find_image_end(image);
  return image;
}

// The first "EI" after the data start with white space before and after
// it (or the end of the data after it).
void Lexer::find_image_end(InlineImage& image) {
  const std::size_t n = data_.size();
  const std::uint8_t* d = data_.data();
  // Starting one byte in keeps the look at the previous byte inside the data. For "ab EI" at
  // position 0 the E is found at 3, the data ends at 2 and reading goes on at 5.
  std::size_t p = image.data_begin + 1;
  while (p + 1 < n) {
    // The last byte is left out of the search, so the byte after a found E can be read.
    const void* e = std::memchr(d + p, 'E', n - 1 - p);
    if (!e) break;
    p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(e) - d);
    if (d[p + 1] == 'I' && is_white(d[p - 1]) && (p + 2 >= n || is_white(d[p + 2]))) {
      image.data_end = p - 1;
      image.terminated = true;
      pos_ = p + 2;
      return;
    }
    ++p;
  }
  // Without an EI the image takes the rest of the source, and terminated stays false.
  image.data_end = pos_ = n;
}

}  // namespace quira::redaction

/*
 * Turns the bytes of PDF object syntax into PdfObject values. The Parser moves one cursor, pos,
 * over the data: parse_value picks a routine from the first byte, and arrays and dictionaries call
 * back into it one level deeper. Work and value counts and the scratch stacks live in a state
 * object that several parsers can share, so limits add up across them. Malformed input is mostly
 * reported by throwing a PdfError carrying a position, but strings and dictionaries cut off by the
 * end of the data are returned as far as they were read.
 */
#include "pdf/lexer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "pdf/parser.h"
#include "pdf/parser_state.h"
#include "pdf/text_string.h"

namespace quira {

namespace parser {

std::string decode_name_escapes(std::string_view token) {
  bool plain = true;
  for (unsigned char c : token) {
    if (c == '#' || c >= 0x80) {
      plain = false;
      break;
    }
  }
  // Plain ASCII without '#' needs neither unescaping nor UTF-8 repair, so it is copied as it is.
  if (plain) return std::string(token);
  std::string bytes;
  bytes.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    auto c = static_cast<std::uint8_t>(token[i]);
    // A '#' without two hex digits after it stays in the name as an ordinary byte.
    if (c == '#' && i + 2 < token.size() && is_hex_digit(static_cast<std::uint8_t>(token[i + 1])) &&
        is_hex_digit(static_cast<std::uint8_t>(token[i + 2]))) {
      bytes += static_cast<char>(hex_value(static_cast<std::uint8_t>(token[i + 1])) * 16 +
                                 hex_value(static_cast<std::uint8_t>(token[i + 2])));
      i += 2;
    } else {
      bytes += static_cast<char>(c);
    }
  }
  // Conversion waits until all escapes are resolved, because one character may be spread over
  // several of them: "#C3#A9" gives the bytes C3 A9, a single "é".
  return utf8_lossy(bytes);
}

}  // namespace parser

using parser::is_digit;
using parser::is_whitespace;

// Result of scan_number. The fields end and is_real are set even when ok is false, so a caller can
// still step past the text and choose its error message; integer or real holds a value only when
// ok is true.
struct Parser::NumberScan {
  bool ok = false;
  bool is_real = false;
  std::int64_t integer = 0;
  double real = 0;
  std::size_t end = 0;
};

Parser::Parser(ByteView data, const parser::ReadLimits& limits)
    : data(data), state_(std::make_shared<parser::ReadState>(data, limits)) {}

// Joins an existing state, so this parser's work and values count towards the same limits as the
// other holders' and it uses the same scratch stacks.
Parser::Parser(ByteView data, std::shared_ptr<parser::ReadState> state) : data(data), state_(std::move(state)) {}

// Reports the current pos, so where a method has moved the cursor before throwing decides the
// position in the message.
PdfError Parser::error(std::string message) const { return PdfError::parse(pos, std::move(message)); }

void Parser::skip_whitespace_and_comments() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  while (pos < n) {
    std::uint8_t c = d[pos];
    if (is_whitespace(c)) {
      ++pos;
    } else if (c == '%') {
      ++pos;
      while (pos < n && d[pos] != '\r' && d[pos] != '\n') ++pos;
    } else {
      break;
    }
  }
}

// Unlike skip_whitespace_and_comments this stops at '%'; it is used between the parts of an object
// header.
void Parser::skip_whitespace_bytes() {
  while (pos < data.size() && is_whitespace(data[pos])) ++pos;
}

// Leaves pos unchanged on a mismatch, and does not look at what follows the keyword.
void Parser::expect_keyword(std::string_view keyword) {
  if (!parser::bytes_at(data, pos, keyword)) throw error(fmt::format("Expected '{}'", keyword));
  pos += keyword.size();
}

void Parser::check_work() {
  if (state_->work > state_->work_limit()) throw error("read work limit exceeded");
}

void Parser::charge_work(std::size_t from) {
  // The test keeps the unsigned subtraction from wrapping if pos ends up before the start.
  if (pos > from) state_->work += pos - from;
}

// Called before each element or entry value is parsed, so the limit stops a read before the extra
// value is built. The count is not reset between objects.
void Parser::count_value() {
  if (++state_->values > state_->limits.max_values)
    throw error(fmt::format("more than {} array elements and dictionary entries", state_->limits.max_values));
}

PdfObject Parser::parse_object_limited(std::uint32_t depth) {
  // Nested values are already covered by the outermost call, whose charge spans all their bytes;
  // charging here too would count them twice.
  if (depth > 0) return parse_value(depth);
  check_work();
  struct Charge {
    Parser& parser;
    std::size_t from;
    // Runs on a throw as well, so bytes spent on an object that fails to parse still count towards
    // the limit.
    ~Charge() { parser.charge_work(from); }
  } charge{*this, pos};
  return parse_value(0);
}

PdfObject Parser::parse_value(std::uint32_t depth) {
  // The outermost value has depth 0, so exactly kMaxNesting levels are accepted. This bounds the
  // recursion and with it the use of the call stack.
  if (depth >= parser::kMaxNesting) throw error("object nesting is too deep");
  skip_whitespace_and_comments();
  const std::size_t n = data.size();
  if (pos >= n) throw PdfError::parse(n, "Unexpected end of data");
  const std::uint8_t c = data[pos];
  switch (c) {
    case '(':
      return parse_literal_string();
    case '+':
    case '-':
    case '.':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return parse_number_or_reference();
    case '/':
      return parse_name();
    case '<':
      // "<<" must be tested first, since a hex string begins with the same byte.
      if (pos + 1 < n && data[pos + 1] == '<') return parse_dict_or_stream(depth);
      return parse_hex_string();
    case '[':
      return parse_array(depth);
    case 't':
      if (parser::bytes_at(data, pos, "true")) {
        pos += 4;
        return PdfObject::boolean(true);
      }
      break;
    case 'f':
      if (parser::bytes_at(data, pos, "false")) {
        pos += 5;
        return PdfObject::boolean(false);
      }
      break;
    case 'n':
      if (parser::bytes_at(data, pos, "null")) {
        pos += 4;
        return PdfObject::null();
      }
      break;
    default:
      break;
  }
  std::string shown;
  append_utf8(shown, c);
  throw error(fmt::format("Unexpected byte: 0x{:02X} '{}'", c, shown));
}

void parser::decode_string_escape(const std::uint8_t* d, std::size_t n, std::size_t& pos, std::string& out) {
  const std::uint8_t e = d[pos++];
  switch (e) {
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case '\n': break;
    case '\r':
      // CR LF after a backslash counts as one line end; without this step the LF would land in the
      // string.
      if (pos < n && d[pos] == '\n') ++pos;
      break;
    default:
      if (e >= '0' && e <= '7') {
        unsigned value = e - '0';
        // Takes at most three octal digits in all, so "\0053" is byte 5 followed by the character
        // '3'. A value above 255 keeps its low 8 bits: "\777" is 511 and gives 0xFF.
        for (int k = 0; k < 2 && pos < n && d[pos] >= '0' && d[pos] <= '7'; ++k) value = value * 8 + (d[pos++] - '0');
        out += static_cast<char>(value & 0xFF);
      } else {
        out += static_cast<char>(e);  // also ( ) and backslash
      }
  }
}

// Copies runs of ordinary bytes in one go and stops only at parentheses and backslashes. Balanced
// inner parentheses belong to the text: "(a(b)c)" takes depth through 1, 2, 1, 0 and yields
// "a(b)c". If the data ends first, the text so far is returned.
PdfObject Parser::parse_literal_string() {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  ++pos;  // "("
  std::size_t depth = 1;
  std::string out;
  while (pos < n) {
    std::size_t run = pos;
    while (run < n && d[run] != '(' && d[run] != ')' && d[run] != '\\') ++run;
    out.append(reinterpret_cast<const char*>(d + pos), run - pos);
    pos = run;
    if (pos >= n) break;
    const std::uint8_t c = d[pos++];
    if (c == '(') {
      ++depth;
      out += '(';
    } else if (c == ')') {
      if (--depth == 0) return PdfObject::string(std::move(out));
      out += ')';
    } else {  // backslash
      if (pos >= n) break;  // a trailing backslash is dropped
      parser::decode_string_escape(d, n, pos, out);
    }
  }
  return PdfObject::string(std::move(out));
}

PdfObject Parser::parse_hex_string() {
  const std::size_t n = data.size();
  ++pos;  // "<"
  std::string out;
  int high = -1;
  bool bad = false;
  while (pos < n) {
    const std::uint8_t c = data[pos++];
    if (c == '>') break;
    if (parser::is_hex_blank(c)) continue;
    if (!parser::is_hex_digit(c)) {
      // The error is held back until the scan has passed '>' or reached the end, so pos lies
      // behind the whole string when it is thrown.
      bad = true;
      continue;
    }
    if (high < 0) {
      high = parser::hex_value(c);
    } else {
      out += static_cast<char>(high * 16 + parser::hex_value(c));
      high = -1;
    }
  }
  if (bad) throw error("Invalid hex digit");
  // An odd last digit counts as the high half of a byte: <9> gives 0x90.
  if (high >= 0) out += static_cast<char>(high * 16);
  return PdfObject::string(std::move(out));
}

// Serves both name values and dictionary keys. A slash directly followed by a delimiter gives an
// empty name.
std::string Parser::read_name_text() {
  const std::size_t n = data.size();
  if (pos >= n || data[pos] != '/') throw error("Expected '/' for Name");
  const std::size_t start = ++pos;
  while (pos < n && !parser::is_delimiter(data[pos])) ++pos;
  return parser::decode_name_escapes(as_chars(data.subspan(start, pos - start)));
}

PdfObject Parser::parse_name() { return PdfObject::name(read_name_text()); }

// Only looks ahead and never moves pos, which lets parse_number_or_reference try out a second
// number and give it up again.
Parser::NumberScan Parser::scan_number(std::size_t at) const {
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  NumberScan s;
  std::size_t p = at;
  bool negative = false;
  // The sign is taken off here because std::from_chars does not accept a leading '+'.
  if (p < n && (d[p] == '+' || d[p] == '-')) negative = d[p++] == '-';
  const std::size_t body = p;
  bool dot = false;
  std::size_t digits = 0;
  while (p < n) {
    if (is_digit(d[p])) {
      ++digits;
      ++p;
    } else if (d[p] == '.' && !dot) {
      dot = true;
      ++p;
    } else {
      break;
    }
  }
  s.end = p;
  s.is_real = dot;
  // A lone sign or point ends here with ok still false.
  if (digits == 0) return s;
  if (dot) {
    double value = 0;
    const char* first = reinterpret_cast<const char*>(d + body);
    const char* last = reinterpret_cast<const char*>(d + p);
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // No exponent is read, so only hundreds of digits get here: a long
      // integer part overflows, a long run of zeros after the point underflows.
      bool large = false;
      for (const char* q = first; q < last && *q != '.'; ++q) large = large || *q != '0';
      value = large ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      return s;
    }
    s.real = negative ? -value : value;
    s.ok = true;
    return s;
  }
  // The negative range reaches one further, so that -9223372036854775808 is accepted.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  std::uint64_t magnitude = 0;
  for (std::size_t q = body; q < p; ++q) {
    const unsigned digit = d[q] - '0';
    // Tests before multiplying, so magnitude never passes the limit. After 922337203685477580 a
    // digit 7 still fits the positive limit, while for 8 the bound drops to 922337203685477579 and
    // the scan fails.
    if (magnitude > (limit - digit) / 10) return s;
    magnitude = magnitude * 10 + digit;
  }
  // Negating as unsigned avoids signed overflow for a magnitude of 2^63.
  s.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  s.ok = true;
  return s;
}

PdfObject Parser::parse_numeric_value() {
  NumberScan s = scan_number(pos);
  // Moves past the number before checking it, so an error carries the position after the text.
  pos = s.end;
  if (!s.ok) throw error(s.is_real ? "Invalid real number" : "Invalid integer");
  return s.is_real ? PdfObject::real(s.real) : PdfObject::integer(s.integer);
}

// An integer may be the start of a reference such as "12 0 R", which shows only after reading a
// second integer and an 'R'. If either is missing, the first integer is returned alone and the
// second is left to be read as its own value.
PdfObject Parser::parse_number_or_reference() {
  PdfObject first = parse_numeric_value();
  if (first.is_real()) return first;
  const std::uint8_t* d = data.data();
  const std::size_t n = data.size();
  const std::size_t after = pos;
  std::size_t p = pos;
  while (p < n && is_whitespace(d[p])) ++p;
  if (p >= n || !is_digit(d[p])) {
    pos = p;
    return first;
  }
  NumberScan generation = scan_number(p);
  if (!generation.ok || generation.is_real) {
    pos = after;
    return first;
  }
  std::size_t q = generation.end;
  while (q < n && is_whitespace(d[q])) ++q;
  if (q < n && d[q] == 'R') {
    pos = q + 1;
    return PdfObject::reference({static_cast<std::uint64_t>(first.as_i64()),
                                 static_cast<std::uint16_t>(generation.integer)});
  }
  pos = after;
  return first;
}

std::uint64_t Parser::parse_u64() {
  const std::size_t n = data.size();
  if (pos >= n || !is_digit(data[pos])) throw error("Expected digits");
  std::uint64_t value = 0;
  bool overflow = false;
  for (; pos < n && is_digit(data[pos]); ++pos) {
    const unsigned digit = data[pos] - '0';
    // After an overflow the remaining digits are still consumed, so pos ends behind the whole
    // number before the throw.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      overflow = true;
    else if (!overflow)
      value = value * 10 + digit;
  }
  if (overflow) throw error("Number too large");
  return value;
}

namespace {

// Truncates a scratch stack back to where a container began, also when the
// container's read fails.
template <class Stack>
struct ScratchFrame {
  Stack& stack;
  // An index rather than an iterator, because nested containers push onto the same vector and may
  // reallocate it.
  std::size_t base;
  ~ScratchFrame() { stack.resize(base); }
};

}  // namespace

// All open arrays share one scratch stack, each owning the part above its base. For [1 [2 3] 4]
// the inner array has base 1, moves out 2 and 3 and cuts the stack back to one element; then it is
// pushed itself, followed by 4, and the outer array takes three elements.
PdfObject Parser::parse_array(std::uint32_t depth) {
  ++pos;  // "["
  auto& scratch = state_->array_scratch;
  ScratchFrame<std::vector<PdfObject>> frame{scratch, scratch.size()};
  for (;;) {
    skip_whitespace_and_comments();
    if (pos >= data.size()) throw PdfError::parse(data.size(), "Unterminated array");
    if (data[pos] == ']') {
      ++pos;
      return PdfObject::array(PdfObject::Array(std::make_move_iterator(scratch.begin() + frame.base),
                                               std::make_move_iterator(scratch.end())));
    }
    count_value();
    // The element must be finished before it is pushed, since parsing it may use the stack above
    // the current top.
    PdfObject element = parse_value(depth + 1);
    scratch.push_back(std::move(element));
  }
}

// Reads name and value pairs until ">>" or the end of the data, then checks whether a stream
// follows. A key that is not a name throws.
PdfObject Parser::parse_dict_or_stream(std::uint32_t depth) {
  const std::size_t n = data.size();
  pos += 2;  // "<<"
  skip_whitespace_and_comments();
  auto& scratch = state_->dict_scratch;
  ScratchFrame<std::vector<std::pair<std::string, PdfObject>>> frame{scratch, scratch.size()};
  for (;;) {
    if (pos >= n) break;
    skip_whitespace_and_comments();
    if (pos >= n) break;
    if (data[pos] == '>' && pos + 1 < n && data[pos + 1] == '>') {
      pos += 2;
      break;
    }
    std::string key = read_name_text();
    skip_whitespace_and_comments();
    count_value();
    PdfObject value = parse_value(depth + 1);
    scratch.emplace_back(std::move(key), std::move(value));
  }
  // Repeated keys are resolved in from_pairs, where the last one given wins.
  Dictionary dict = Dictionary::from_pairs(std::vector<std::pair<std::string, PdfObject>>(
      std::make_move_iterator(scratch.begin() + frame.base), std::make_move_iterator(scratch.end())));
  const std::size_t end = pos;
  // Looks ahead with a separate index, so that pos stays right behind the dictionary when no
  // "stream" follows.
  std::size_t p = pos;
  while (p < n && (data[p] == '\t' || data[p] == '\n' || data[p] == '\r' || data[p] == ' ')) ++p;
  if (parser::bytes_at(data, p, "stream")) return read_stream(std::move(dict), p + 6);
  pos = end;
  return PdfObject::dict(std::move(dict));
}

std::pair<ObjectId, PdfObject> Parser::parse_indirect_object() {
  const std::uint64_t number = parse_u64();
  skip_whitespace_bytes();
  const std::uint64_t generation = parse_u64();
  skip_whitespace_bytes();
  expect_keyword("obj");
  skip_whitespace_and_comments();
  PdfObject object = parse_object_limited(0);
  skip_whitespace_and_comments();
  // The closing "endobj" is optional; without it pos stays at whatever comes next.
  if (parser::bytes_at(data, pos, "endobj")) pos += 6;
  return {ObjectId{number, static_cast<std::uint16_t>(generation)}, std::move(object)};
}

}  // namespace quira

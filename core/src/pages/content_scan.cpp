/*
 * Splits a PDF content stream into a flat run of tokens. Scanner walks the bytes once with a
 * single position and calls emit for each token as it is found; tokenize_content_stream merely
 * collects those calls into a vector. Numbers, names and operators keep their value, while
 * strings, dictionaries and arrays shrink to one CsOther each, so "[(A) 120] TJ" gives CsOther and
 * then the operator TJ.
 */
#include "pages/content_scan.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <optional>
#include <string_view>

#include "pdf/text_string.h"

namespace quira::compress {

namespace {

bool is_space(std::uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool is_delimiter(std::uint8_t c) {
  return std::string_view("%()/<>[]{}").find(static_cast<char>(c)) != std::string_view::npos;
}

// Sign, digits with at most one point (leading or trailing allowed) and at
// least one digit, then an optional exponent with at least one digit.
std::optional<double> parse_number(std::string_view text) {
  std::size_t i = 0;
  const bool plus = !text.empty() && text[0] == '+';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) ++i;
  std::size_t digits = 0, points = 0;
  for (; i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'); ++i)
    text[i] == '.' ? ++points : ++digits;
  // This turns away "+", "." and "1.2.3", which the scanner then emits as operators. "-.5" and
  // "5." are numbers.
  if (digits == 0 || points > 1) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t first = j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    // An exponent mark without digits, as in "1e", makes the whole text a non-number.
    if (j == first) return std::nullopt;
    i = j;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars does not accept a leading plus sign, so it is cut off first.
  if (plus) text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Out of range still names a number: keep the saturated value.
  if (end != text.data() + text.size() && ec != std::errc::result_out_of_range) return std::nullopt;
  return value;
}

class Scanner {
 public:
  explicit Scanner(ByteView data) : d_(data) {}

  void run(const std::function<void(CsToken&&)>& emit) {
    while (pos_ < d_.size()) {
      // Each branch has to move pos_ forward, or the loop would not end.
      const std::uint8_t c = d_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < d_.size() && d_[pos_] != 10 && d_[pos_] != 13) ++pos_;
        if (pos_ >= d_.size()) break;
      } else if (c == '(') {
        skip_string();
        emit(CsOther{});
      } else if (c == '<' && peek(1) == '<') {
        skip_dictionary();
        emit(CsOther{});
      } else if (c == '<') {
        while (pos_ < d_.size() && d_[pos_] != '>') ++pos_;
        // Steps over the closing ">". A hex string cut off by the end of data still emits its
        // token.
        if (pos_ < d_.size()) ++pos_;
        emit(CsOther{});
      } else if (c == '[') {
        skip_array();
        emit(CsOther{});
      } else if (c == '/') {
        ++pos_;
        // The name is stored without its slash; a slash followed directly by a blank or delimiter
        // gives an empty name.
        emit(CsName{regular()});
      } else if (is_delimiter(c)) {
        // A closing bracket or brace with no opener lands here and is dropped without a token.
        ++pos_;
      } else {
        std::string text = regular();
        if (auto n = parse_number(text))
          emit(CsNumber{*n});
        else
          emit(CsOperator{std::move(text)});
      }
    }
  }

 private:
  // Past the end the result is -1, which equals no byte, so callers can compare without a bounds
  // check.
  int peek(std::size_t ahead) const { return pos_ + ahead < d_.size() ? d_[pos_ + ahead] : -1; }

  std::string regular() {
    const std::size_t begin = pos_;
    while (pos_ < d_.size() && !is_space(d_[pos_]) && !is_delimiter(d_[pos_])) ++pos_;
    return utf8_lossy(as_chars(d_.subspan(begin, pos_ - begin)));
  }

  void skip_string() {
    // pos_ is still on the opening parenthesis, so the first round raises the depth to 1.
    // "(a(b)c)" goes 1, 2, 1, 0 and returns after the last one.
    std::size_t depth = 0;
    while (pos_ < d_.size()) {
      const std::uint8_t c = d_[pos_++];
      if (c == '\\') {
        // The byte after a backslash is passed over, so an escaped parenthesis does not change the
        // depth.
        if (pos_ < d_.size()) ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return;
      }
    }
  }

  void skip_dictionary() {
    pos_ += 2;
    std::size_t depth = 1;
    while (pos_ + 1 < d_.size()) {
      if (d_[pos_] == '<' && d_[pos_ + 1] == '<') {
        ++depth;
        pos_ += 2;
      } else if (d_[pos_] == '>' && d_[pos_ + 1] == '>') {
        pos_ += 2;
        if (--depth == 0) return;
      } else {
        ++pos_;
      }
    }
    // Without a closing ">>" the rest of the data counts as part of the dictionary. The loop looks
    // at pairs of bytes and can stop one short of the end, which this also covers.
    pos_ = d_.size();
  }

  void skip_array() {
    std::size_t depth = 0;
    while (pos_ < d_.size()) {
      const std::uint8_t c = d_[pos_++];
      if (c == '[') ++depth;
      if (c == ']' && --depth == 0) return;
    }
  }

  // A view, not a copy: the caller's bytes must stay alive and unchanged until the scan returns.
  ByteView d_;
  std::size_t pos_ = 0;
};

}  // namespace

void scan_content_stream(ByteView content, const std::function<void(CsToken&&)>& emit) {
  Scanner(content).run(emit);
}

std::vector<CsToken> tokenize_content_stream(ByteView content) {
  std::vector<CsToken> tokens;
  scan_content_stream(content, [&](CsToken&& token) { tokens.push_back(std::move(token)); });
  return tokens;
}

}  // namespace quira::compress

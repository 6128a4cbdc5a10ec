/*
 * Cuts XML text into tokens in one forward pass and decodes text and attribute values only when a
 * caller asks for them. Scanner::next moves a single position through the input and hands out
 * views into it, so the scanned text has to outlive its tokens. token_text and attribute take such
 * views and return owned strings, both decoding through decode_text. Malformed markup raises no
 * error: an unterminated construct ends the scan, and a reference that cannot be decoded stays in
 * the text.
 */
#include "convert/xml_scan.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "convert/import_text.h"

namespace quira::convert::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The numeric reference's value ("#65", "#x41") when it names a scalar value.
std::optional<char32_t> numeric_reference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Eight digits at most keep the 32-bit sum from overflowing, since FFFFFFFF is the largest value
  // they can spell. Leading zeros count towards the eight.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    // For "#x41" the value is 4, then 4 * 16 + 1 = 65.
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  // Surrogates have no valid UTF-8 form, so they are refused before decode_text would append them.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

std::optional<char> named_entity(std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{
      {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
  for (const auto& [name, c] : kEntities)
    if (body == name) return c;
  return std::nullopt;
}

}  // namespace

std::optional<Token> Scanner::next() {
  while (pos_ < xml_.size()) {
    if (xml_[pos_] != '<') {
      // Without a further "<", find gives npos, the largest size, and min turns it into the end of
      // the input, so trailing text is still delivered.
      const std::size_t end = std::min(xml_.find('<', pos_), xml_.size());
      Token t;
      t.text = xml_.substr(pos_, end - pos_);
      pos_ = end;
      return t;
    }
    const std::string_view rest = xml_.substr(pos_);
    auto skip_past = [&](std::string_view terminator) {
      const std::size_t end = xml_.find(terminator, pos_);
      pos_ = end == std::string_view::npos ? xml_.size() : end + terminator.size();
    };
    // The comment and CDATA tests must come before the "<!" test, which matches both and would
    // stop at the first ">" in their content.
    if (rest.starts_with("<!--")) {
      skip_past("-->");
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t begin = pos_ + 9;
      const std::size_t end = xml_.find("]]>", begin);
      if (end == std::string_view::npos) return pos_ = xml_.size(), std::nullopt;
      Token t;
      t.text = xml_.substr(begin, end - begin);
      t.cdata = true;
      pos_ = end + 3;
      return t;
    }
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      skip_past(">");
      continue;
    }
    // A tag: quoted attribute values may hold ">".
    std::size_t end = pos_ + 1;
    // Holds the quote character that is open, or 0 outside a value. Only the same character closes
    // it, so an apostrophe within double quotes changes nothing.
    char quote = 0;
    for (; end < xml_.size(); ++end) {
      const char c = xml_[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (end >= xml_.size()) return pos_ = xml_.size(), std::nullopt;
    std::string_view inner = xml_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    Token t;
    t.kind = TokenKind::Open;
    if (!inner.empty() && inner.front() == '/') {
      t.kind = TokenKind::Close;
      inner.remove_prefix(1);
    } else if (!inner.empty() && inner.back() == '/') {
      t.kind = TokenKind::Empty;
      inner.remove_suffix(1);
    }
    // The slash has been removed by now, so an empty-element tag written "br/" yields the name
    // "br" and no attributes.
    std::size_t name_end = 0;
    while (name_end < inner.size() && !is_space(inner[name_end])) ++name_end;
    t.name = inner.substr(0, name_end);
    t.attributes = inner.substr(name_end);
    return t;
  }
  return std::nullopt;
}

// Copies the stretches between ampersands whole and steps past each decoded reference, so its
// result is not decoded a second time: "&amp;lt;" becomes "&lt;" and stays so.
std::string decode_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t pos = 0; pos < raw.size();) {
    const std::size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, amp - pos));
    const std::size_t semi = raw.find(';', amp + 1);
    // References are short; a lone "&" with a far ";" stays as written.
    if (semi != std::string_view::npos && semi - amp <= 12) {
      const std::string_view body = raw.substr(amp + 1, semi - amp - 1);
      if (auto c = named_entity(body)) {
        out += *c;
        pos = semi + 1;
        continue;
      }
      if (auto c = numeric_reference(body)) {
        import_text::append_utf8(out, *c);
        pos = semi + 1;
        continue;
      }
    }
    // Only the ampersand is consumed. The characters after it are searched again, so a real
    // reference among them is still found.
    out += '&';
    pos = amp + 1;
  }
  return out;
}

std::string token_text(const Token& token) {
  return token.cdata ? std::string(token.text) : decode_text(token.text);
}

// Reads name and value pairs from the left and returns the first match. Other values are skipped
// whole, so text inside them that looks like an attribute is not taken for one. An empty value
// gives an empty string, not none.
std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
  std::size_t pos = 0;
  while (pos < attributes.size()) {
    while (pos < attributes.size() && is_space(attributes[pos])) ++pos;
    const std::size_t name_start = pos;
    while (pos < attributes.size() && attributes[pos] != '=' && !is_space(attributes[pos])) ++pos;
    const std::string_view found = attributes.substr(name_start, pos - name_start);
    while (pos < attributes.size() && is_space(attributes[pos])) ++pos;
    if (pos >= attributes.size() || attributes[pos] != '=') {
      if (pos == name_start) ++pos;  // a stray character: step over it
      continue;
    }
    ++pos;
    while (pos < attributes.size() && is_space(attributes[pos])) ++pos;
    if (pos >= attributes.size()) return std::nullopt;
    const char quote = attributes[pos];
    // An unquoted value ends the search with no result, even when the wanted name stands further
    // on.
    if (quote != '"' && quote != '\'') return std::nullopt;
    const std::size_t value_end = attributes.find(quote, pos + 1);
    if (value_end == std::string_view::npos) return std::nullopt;
    if (found == name) return decode_text(attributes.substr(pos + 1, value_end - pos - 1));
    pos = value_end + 1;
  }
  return std::nullopt;
}

}  // namespace quira::convert::xml

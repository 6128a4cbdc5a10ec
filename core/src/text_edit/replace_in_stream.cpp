#include "text_edit/replace_in_stream.h"

#include <algorithm>
#include <map>
#include <vector>

#include "fonts/cid_embed.h"
#include "pdf/lexer.h"
#include "pdf/text_string.h"
#include "text_edit/measure.h"
#include "text_edit/string_tokens.h"

namespace quira::text_edit {

namespace {

bool is_regular_byte(char c) {
  const auto byte = static_cast<std::uint8_t>(c);
  return !parser::is_whitespace(byte) && !parser::is_delimiter(byte);
}

bool is_number_element(std::string_view element) { return element.front() != '(' && element.front() != '<'; }

// The text in codes the operator already shows, the longest text first (a
// ligature's code stands for its letters); none when a character has none.
// Shown again in its font each draws what it draws there, whatever the
// font's tables say of it: a composite font leaves the CIDs whose width is
// the default out of /W, a subset's encoding may lack a letter that only
// its ligature shows.
std::optional<std::string> encode_with_shown_codes(const DecodedTextOp& op, std::string_view text) {
  std::map<std::string_view, std::string_view> code_of_text;
  std::size_t longest = 0;
  for (const TjPart& part : op.parts)
    if (const TjPart::String* string = part.string_if())
      for (const auto& [code, shown] : string->codes)
        if (!shown.empty() && code_of_text.try_emplace(shown, code).second)
          longest = std::max(longest, shown.size());
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = std::min(longest, text.size() - at);
    for (; length > 0; --length)
      if (const auto found = code_of_text.find(text.substr(at, length)); found != code_of_text.end()) {
        out += found->second;
        break;
      }
    if (length == 0) return std::nullopt;
    at += length;
  }
  return out;
}

// Copies the stream, replacing each string token for which rule(bytes)
// gives new bytes by a token of the same form holding them.
template <class Rule>
std::string rewrite_strings(std::string_view s, const Rule& rule) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  std::size_t pos = 0, copied = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '<' && opens_dictionary(s, pos)) {
      pos += 2;
    } else if (c == '(' || c == '<') {
      const StringToken token = read_string_token(s, pos);
      if (auto bytes = rule(token.bytes)) {
        out.append(s.substr(copied, pos - copied));
        out += string_token(*bytes, token.hex);
        copied = token.end;
      }
      pos = token.end;
    } else {
      ++pos;
    }
  }
  out.append(s.substr(copied));
  return out;
}

// Text back to string bytes: U+0000 to U+00FF as one byte, any other
// character (and any byte that is not UTF-8) as its UTF-8 bytes.
std::string to_latin1_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (c.value && *c.value < 0x100)
      out += static_cast<char>(*c.value);
    else
      out.append(text.substr(i, c.length));
    i += c.length;
  }
  return out;
}

std::string replace_all(std::string_view text, std::string_view old_text, std::string_view new_text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find(old_text); at != std::string_view::npos; at = text.find(old_text, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(new_text);
    copied = at + old_text.size();
  }
  out.append(text.substr(copied));
  return out;
}

std::string code_bytes(const CodeList& codes, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) out += codes[k].first;
  return out;
}

// Whether the region names string parts of op with as many codes as it
// counts, and op and those parts lie inside the stream.
bool region_fits(std::string_view stream, const DecodedTextOp& op, const OpRegion& r) {
  if (op.start >= op.end || op.end > stream.size() || r.first_part > r.last_part || r.last_part >= op.parts.size())
    return false;
  const TjPart::String* first = op.parts[r.first_part].string_if();
  const TjPart::String* last = op.parts[r.last_part].string_if();
  if (!first || !last || r.codes_before > first->codes.size() || r.codes_after > last->codes.size()) return false;
  if (r.first_part == r.last_part && r.codes_before + r.codes_after > first->codes.size()) return false;
  return op.start <= first->start && first->start < last->end && last->end <= op.end;
}

}  // namespace

std::int64_t region_advance_em(const DecodedTextOp& op, const OpRegion& r, const graphics::PdfFontWidths& font) {
  // Summed as reals and bounded: a file's TJ numbers can be as large as it
  // likes, and callers negate the sum and subtract it from a width.
  constexpr double max_advance = 1e15;
  double advance = 0;
  for (std::size_t p = r.first_part; p <= r.last_part; ++p) {
    if (const double* adjustment = op.parts[p].adjustment_if()) {
      advance -= *adjustment;
      continue;
    }
    const CodeList& codes = op.parts[p].string_if()->codes;
    const std::size_t from = p == r.first_part ? r.codes_before : 0;
    const std::size_t to = p == r.last_part ? codes.size() - r.codes_after : codes.size();
    for (std::size_t k = from; k < to; ++k) advance += measure_glyph_bytes_em(codes[k].first, font);
  }
  return fonts::truncate_to_i64(std::clamp(advance, -max_advance, max_advance));
}

std::string replace_text_in_stream(std::string_view stream, std::string_view old_text, std::string_view new_text) {
  if (old_text.empty()) return std::string(stream);
  return rewrite_strings(stream, [&](const std::string& bytes) -> std::optional<std::string> {
    const std::string text = latin1_to_utf8(bytes);
    if (text.find(old_text) == std::string::npos) return std::nullopt;
    return to_latin1_bytes(replace_all(text, old_text, new_text));
  });
}

std::string replace_encoded_in_stream(std::string_view stream, std::string_view old_codes, std::string_view new_codes) {
  return rewrite_strings(stream, [&](const std::string& bytes) { return replace_bytes_in(bytes, old_codes, new_codes); });
}

std::optional<std::string> replace_bytes_in(std::string_view bytes, std::string_view old_bytes,
                                            std::string_view new_bytes) {
  if (old_bytes.empty() || old_bytes.size() > bytes.size()) return std::nullopt;
  const std::size_t at = bytes.find(old_bytes);
  if (at == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() - old_bytes.size() + new_bytes.size());
  out.append(bytes.substr(0, at));
  out.append(new_bytes);
  out.append(bytes.substr(at + old_bytes.size()));
  return out;
}

std::optional<std::string> inplace_rewrite_region(std::string_view stream, const DecodedTextOp& op,
                                                  const OpRegion& region, std::string_view new_text,
                                                  const FontTable& fonts) {
  auto found = fonts.find(op.font);
  if (found == fonts.end() || !found->second || !region_fits(stream, op, region)) return std::nullopt;
  const graphics::PdfFontWidths& font = *found->second;
  std::string new_bytes;
  if (!new_text.empty()) {
    std::optional<std::string> encoded = encode_with_shown_codes(op, new_text);
    if (!encoded) {
      const CharToCodeMap map = build_char_to_code_map(font);
      encoded = encode_for_font(new_text, font, map);
      if (!encoded || !fw_renders_text(font, new_text, map)) return std::nullopt;
    }
    new_bytes = std::move(*encoded);
  }
  const TjPart::String& first = *op.parts[region.first_part].string_if();
  const TjPart::String& last = *op.parts[region.last_part].string_if();
  const std::string prefix = code_bytes(first.codes, 0, region.codes_before);
  const std::string suffix = code_bytes(last.codes, last.codes.size() - region.codes_after, last.codes.size());
  const std::int64_t difference =
      static_cast<std::int64_t>(measure_glyph_bytes_em(new_bytes, font)) - region_advance_em(op, region, font);

  // The adjustment stands between the new codes and the suffix, so that the
  // suffix keeps its place as well as whatever follows the operator.
  std::vector<std::string> elements;
  if (!prefix.empty()) elements.push_back(string_token(prefix, first.hex));
  if (!new_bytes.empty() || (prefix.empty() && suffix.empty())) elements.push_back(string_token(new_bytes, last.hex));
  if (difference != 0) elements.push_back(std::to_string(difference));
  if (!suffix.empty()) elements.push_back(string_token(suffix, last.hex));
  std::string content;
  for (const std::string& element : elements) content += (content.empty() ? "" : " ") + element;

  std::size_t from = op.start, to = op.end;
  if (stream[op.start] == '[') {
    from = first.start;
    to = last.end;
    // An adjustment at either end must not run into a number that the
    // array writes without a space, as in "(n)0.72(x)".
    if (is_number_element(elements.back()) && to < stream.size() && is_regular_byte(stream[to])) content += ' ';
    if (is_number_element(elements.front()) && from > 0 && is_regular_byte(stream[from - 1]))
      content.insert(0, 1, ' ');
  } else {
    content = "[" + content + "] TJ";
    if (!new_text.empty() && op.render_mode == 3) content = "0 Tr\n" + content + "\n3 Tr";
  }
  std::string out;
  out.reserve(stream.size() - (to - from) + content.size());
  out.append(stream.substr(0, from));
  out += content;
  out.append(stream.substr(to));
  return out;
}

std::optional<OpTextRange> text_range_in_run(const std::vector<DecodedTextOp>& ops, std::size_t first,
                                             std::size_t last, std::size_t at, std::size_t length) {
  if (length == 0 || last >= ops.size() || first > last) return std::nullopt;
  std::size_t start = 0;
  OpTextRange range;
  bool started = false;
  for (std::size_t k = first; k <= last; ++k) {
    const std::size_t end = start + ops[k].text.size();
    if (!started && at < end) {
      range.first_op = k;
      range.start_in_first = at - start;
      started = true;
    }
    if (started && at + length <= end) {
      range.last_op = k;
      range.end_in_last = at + length - start;
      return range;
    }
    start = end;
  }
  return std::nullopt;
}

std::optional<std::string> rewrite_text_range(std::string_view stream, const std::vector<DecodedTextOp>& ops,
                                              const OpTextRange& range, std::string_view replacement,
                                              const FontTable& fonts) {
  std::string out(stream);
  // Later operators first, so that the offsets of earlier ones hold.
  for (std::size_t k = range.last_op + 1; k-- > range.first_op;) {
    const DecodedTextOp& op = ops[k];
    const std::size_t from = k == range.first_op ? range.start_in_first : 0;
    const std::size_t to = k == range.last_op ? range.end_in_last : op.text.size();
    const auto region = region_of_text_range(op, from, to - from);
    if (!region) return std::nullopt;
    auto rewritten = inplace_rewrite_region(out, op, *region, k == range.first_op ? replacement : "", fonts);
    if (!rewritten) return std::nullopt;
    out = std::move(*rewritten);
  }
  return out;
}

namespace {

// Occurrences within each run of consecutive operators that share a line
// matrix (each continues where the one before stopped), none touching an
// operator an earlier one touched.
std::vector<OpTextRange> matches_in_ops(const std::vector<DecodedTextOp>& ops, std::string_view search) {
  std::vector<OpTextRange> out;
  for (std::size_t i = 0; i < ops.size();) {
    std::size_t j = i + 1;
    while (j < ops.size() && ops[j].matrix == ops[i].matrix) ++j;
    std::string joined;
    for (std::size_t k = i; k < j; ++k) joined += ops[k].text;
    for (std::size_t at = joined.find(search); at != std::string::npos; at = joined.find(search, at + 1)) {
      const auto range = text_range_in_run(ops, i, j - 1, at, search.size());
      if (!range || (!out.empty() && out.back().last_op >= range->first_op)) continue;
      out.push_back(*range);
      at += search.size() - 1;
    }
    i = j;
  }
  return out;
}

}  // namespace

std::string replace_text_in_decoded_ops(std::string_view stream, std::string_view search,
                                        std::string_view replacement, const FontTable& fonts,
                                        std::string_view initial_font) {
  std::string out(stream);
  if (search.empty()) return out;
  const std::vector<DecodedTextOp> ops = find_decoded_text_ops_from(stream, fonts, initial_font);
  const std::vector<OpTextRange> matches = matches_in_ops(ops, search);
  for (auto m = matches.rbegin(); m != matches.rend(); ++m)
    if (auto rewritten = rewrite_text_range(out, ops, *m, replacement, fonts)) out = std::move(*rewritten);
  return out;
}

}  // namespace quira::text_edit

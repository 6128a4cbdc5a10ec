/*
 * Turns a font's /ToUnicode entry into the maps from character code to text held in PdfFontWidths.
 * extract_to_unicode is the entry: it either maps codes to themselves for an Identity name, or
 * decompresses the CMap stream and scans its text for bfchar and bfrange sections, without
 * interpreting the rest of the CMap. The section readers pull hex tokens out as views into that
 * text, decode them as UTF-16BE or as a plain number, and store the results. One Budget runs
 * through both kinds of section, so a single stream can add only a bounded number of entries.
 */
#include "fonts/to_unicode.h"

#include <algorithm>

#include "fonts/font_decoding.h"
#include "fonts/unicode_text.h"
#include "pdf/diag.h"
#include "pdf/document.h"
#include "pdf/text_string.h"

namespace quira::graphics {

namespace {

std::string_view trim_token(std::string_view s) { return text::detail::trim_unicode_space(s); }

bool is_cmap_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

void skip_ascii_space(std::string_view text, std::size_t& p) {
  while (p < text.size() && is_cmap_space(text[p])) ++p;
}

// UTF-16BE is tried first, so "0041" is one unit. A token that is not whole groups of four digits
// falls back to a single number: "41" gives U+0041 and "1F600" gives U+1F600.
std::optional<std::u32string> destination_text(std::string_view token) {
  if (auto text = decode_cmap_utf16be_string(token)) return text;
  if (auto v = parse_hex_number(trim_token(token)); v && fonts::is_scalar(*v))
    return std::u32string(1, static_cast<char32_t>(*v));
  return std::nullopt;
}

// The bodies between each begin keyword and the first end keyword after it.
template <class F>
void for_each_body(std::string_view text, std::string_view begin, std::string_view end, F&& f) {
  std::size_t at = text.find(begin);
  while (at != std::string_view::npos) {
    const std::size_t start = at + begin.size();
    const std::size_t next = text.find(begin, start);
    // The part stops at the next begin keyword, so a section with no end keyword is skipped
    // instead of swallowing the one after it.
    std::string_view part = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (auto stop = part.find(end); stop != std::string_view::npos) f(part.substr(0, stop));
    at = next;
  }
}

// Counts entries, not codes: a bfrange with a single start value costs one however many codes it
// spans, while each stored array element costs one. The warning is given once per Budget.
struct Budget {
  std::size_t used = 0;
  bool warned = false;
  bool take() {
    if (used < kMaxToUnicodeEntries) return ++used;
    if (!warned) diag::warn("quira_core::fonts", "ToUnicode entries beyond " + std::to_string(kMaxToUnicodeEntries) + " dropped");
    warned = true;
    return false;
  }
};

void read_bfchar(std::string_view body, PdfFontWidths& out, Budget& budget) {
  std::vector<std::string_view> tokens;
  for (std::size_t p = body.find('<'); p != std::string_view::npos; p = body.find('<', p)) {
    ++p;
    std::size_t close = body.find('>', p);
    // An unclosed token takes the rest of the body and is the last one.
    tokens.push_back(
        trim_token(body.substr(p, close == std::string_view::npos ? std::string_view::npos : close - p)));
    if (close == std::string_view::npos) break;
    p = close + 1;
  }
  // Tokens pair up by position, so a bad code or destination loses only its own pair, and an odd
  // token at the end is ignored.
  for (std::size_t i = 0; i + 1 < tokens.size(); i += 2) {
    auto code = parse_hex_number(tokens[i]);
    if (!code) continue;
    auto text = destination_text(tokens[i + 1]);
    if (!text || !budget.take()) continue;
    insert_to_unicode(out, *code, *text);
  }
}

// Start value s over lo..hi: only the codes whose value s + (c - lo) is a
// Unicode scalar are mapped.
// The ToUnicode-only map leaves out a code whose value is U+0000.
void assign_start_range(PdfFontWidths& out, std::uint32_t lo, std::uint32_t hi, char32_t s) {
  // Needs lo <= hi. The sum is 64-bit because it can pass 32 bits: s = 0x41 over 0..0xFFFFFFFF
  // ends at 0x100000040.
  const std::uint64_t first = s, last = first + (std::uint64_t{hi} - lo);
  // Clips the run of values to from..to, then shifts back to codes. With lo = 0x10, hi = 0x20 and
  // s = 0xD7FA the values end at 0xD80A, so the first part maps codes 0x10..0x15 and the part from
  // 0xE000 is empty.
  auto part = [&](fonts::CodeRanges<char32_t>& map, std::uint64_t from, std::uint64_t to) {
    from = std::max(from, first);
    to = std::min(to, last);
    if (from > to) return;
    map.assign(static_cast<std::uint32_t>(lo + (from - first)), static_cast<std::uint32_t>(lo + (to - first)),
               static_cast<char32_t>(from), true);
  };
  part(out.unicode_by_code, 0, 0xD7FF);
  part(out.unicode_by_code, 0xE000, 0x10FFFF);
  part(out.to_unicode_by_code, 1, 0xD7FF);
  part(out.to_unicode_by_code, 0xE000, 0x10FFFF);
}

void read_bfrange(std::string_view body, PdfFontWidths& out, Budget& budget) {
  std::size_t p = 0;
  while (true) {
    p = body.find_first_of("<[", p);
    if (p == std::string_view::npos) return;
    auto lo = read_hex_token(body, p);
    // An unreadable bound ends the whole body; entries stored before it stay.
    if (!lo) return;
    skip_ascii_space(body, p);
    auto hi = read_hex_token(body, p);
    if (!hi) return;
    skip_ascii_space(body, p);
    if (p >= body.size()) return;
    if (body[p] == '<') {
      auto dest = read_hex_token_str(body, p);
      std::optional<char32_t> start;
      if (dest) {
        // front() is valid because a successful decode holds at least one character.
        if (auto text = decode_cmap_utf16be_string(*dest))
          start = text->front();
        else if (auto v = parse_hex_number(*dest); v && fonts::is_scalar(*v))
          start = static_cast<char32_t>(*v);
      }
      // A reversed range is dropped here, before the subtraction in assign_start_range, and costs
      // no budget.
      if (start && *lo <= *hi && budget.take()) assign_start_range(out, *lo, *hi, *start);
    } else if (body[p] == '[') {
      ++p;
      // c is 64-bit so that stepping past a hi of 0xFFFFFFFF does not wrap to 0 and defeat the c >
      // *hi test.
      for (std::uint64_t c = *lo; p < body.size();) {
        if (body[p] == ']') {
          ++p;
          break;
        }
        if (c > *hi) break;
        skip_ascii_space(body, p);
        if (p >= body.size()) break;
        if (body[p] == '<') {
          auto element = read_hex_token_str(body, p);
          if (element) {
            if (auto text = destination_text(*element); text && budget.take())
              insert_to_unicode(out, static_cast<std::uint32_t>(c), *text);
          }
        } else {
          ++p;
        }
        // Steps even when the element was empty or undecodable, so later ones keep their codes:
        // over 5..7, [<0041> <> <0043>] maps 5 and 7.
        ++c;
      }
    }
  }
}

}  // namespace

std::optional<std::uint32_t> parse_hex_number(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : token) {
    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<unsigned>(d);
    // Checked after each digit, so v stays below 2^36 and cannot overflow. Leading zeros are
    // harmless, as the limit is on the value and not the length.
    if (v > 0xFFFFFFFF) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Skips anything before the next "<" and moves pos past the token even when it is empty, so
// callers can go on from there. The result is a view and must not outlive the text.
std::optional<std::string_view> read_hex_token_str(std::string_view text, std::size_t& pos) {
  std::size_t open = pos < text.size() ? text.find('<', pos) : std::string_view::npos;
  if (open == std::string_view::npos) {
    pos = text.size();
    return std::nullopt;
  }
  std::size_t close = text.find('>', open + 1);
  std::string_view token = text.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  // The text was read as UTF-8 with replacements, so every token is valid.
  pos = close == std::string_view::npos ? text.size() : close + 1;
  token = trim_token(token);
  if (token.empty()) return std::nullopt;
  return token;
}

std::optional<std::uint32_t> read_hex_token(std::string_view text, std::size_t& pos) {
  auto token = read_hex_token_str(text, pos);
  if (!token) return std::nullopt;
  return parse_hex_number(*token);
}

std::optional<std::u32string> decode_cmap_utf16be_string(std::string_view token) {
  token = trim_token(token);
  // Refusing fewer than four digits also keeps the result from being empty.
  if (token.size() < 4 || token.size() % 4 != 0) return std::nullopt;
  std::vector<char32_t> units;
  for (std::size_t i = 0; i < token.size(); i += 4) {
    auto group = token.substr(i, 4);
    auto v = parse_hex_number(group);
    if (!v) return std::nullopt;
    units.push_back(*v);
  }
  std::u32string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      text.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      text.push_back(u);
    }
  }
  return text;
}

void insert_to_unicode(PdfFontWidths& out, std::uint32_t code, std::u32string_view text) {
  // Also true for empty text, so front() and the search for a nonzero character below are both
  // valid.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c == 0; })) return;
  out.unicode_by_code.set(code, text.front());
  // The two maps differ when the text starts with U+0000: for 0000 0041, unicode_by_code gets
  // U+0000 and this one U+0041.
  out.to_unicode_by_code.set(code, *std::find_if(text.begin(), text.end(), [](char32_t c) { return c != 0; }));
  out.text_by_code.insert_or_assign(code, std::u32string(text));
}

// Logs a warning each time it returns true, so it is more than a plain test.
bool names_identity_to_unicode(const Document& doc, const PdfObject& font) {
  const PdfObject* entry = font.get("ToUnicode");
  if (!entry || font.get_name("Subtype").value_or("") != "Type0") return false;
  const std::string* name = doc.resolve(doc.resolve(*entry)).name_if();
  if (!name || (*name != "Identity-H" && *name != "Identity-V")) return false;
  diag::warn("quira_core::fonts", "/ToUnicode /" + *name + " is a name, not a stream: codes read as Unicode");
  return true;
}

void extract_to_unicode(const Document& doc, const PdfObject& font, PdfFontWidths& out) {
  const PdfObject* entry = font.get("ToUnicode");
  if (!entry) return;
  if (names_identity_to_unicode(doc, font)) {
    // Surrogate codes name no character.
    for (const auto [lo, hi] : {std::pair<char32_t, char32_t>{1, 0xD7FF}, {0xE000, 0xFFFF}}) {
      // The value starts at the same number as the code, so code 0x41 reads as U+0041.
      // text_by_code gets nothing here.
      out.unicode_by_code.assign(lo, hi, lo, true);
      out.to_unicode_by_code.assign(lo, hi, lo, true);
    }
    return;
  }
  const PdfObject& target = doc.resolve(doc.resolve(*entry));
  const auto* stream = target.stream_if();
  if (!stream) return;
  // Must stay alive through both passes below, whose bodies and tokens are views into it.
  const std::string text = utf8_lossy(as_chars(doc.decompress_stream_if_needed(stream->dict, stream->data.view())));
  Budget budget;
  // All bfchar sections are read before any bfrange, whatever their order in the stream, so they
  // draw on the budget first.
  for_each_body(text, "beginbfchar", "endbfchar", [&](std::string_view body) { read_bfchar(body, out, budget); });
  for_each_body(text, "beginbfrange", "endbfrange", [&](std::string_view body) { read_bfrange(body, out, budget); });
}

}  // namespace quira::graphics

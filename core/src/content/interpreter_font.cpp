/*
 * Turns a PDF font dictionary into a TextFont record, then uses that record to decode shown
 * strings into text, advances, codes and glyph ids. Loading picks a reader by font subtype: simple
 * and Type 3 fonts fill widths by character code, composite fonts by CID along with an encoding
 * CMap. Both kinds then get a Unicode view from the plain-text reader. Decoding needs no document,
 * just the finished record and the current text state, so everything it looks up must have been
 * stored at load time.
 */
#include "content/interpreter_font.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "content/draw_command.h"
#include "content/graphics_state.h"
#include "fonts/font_decoding.h"
#include "pdf/document.h"

namespace quira {

namespace {

// Width entries one font contributes; real fonts list at most one per glyph
// (65,536), so more is hostile and the rest is ignored.
constexpr std::size_t kMaxWidthEntries = 65'536;
// CIDs one /W range may cover; a wider range is cut here.
constexpr std::uint32_t kMaxWidthRangeSpan = 65'536;
// Nesting of a /UseCMap chain inside an embedded encoding CMap.
constexpr unsigned kCMapDepth = 0;

std::optional<double> number(const Document& doc, const PdfObject* object) {
  if (!object) return std::nullopt;
  return doc.resolve(*object).number_if();
}

// The negated comparison also catches NaN, which becomes 0 like zero and negative widths. Rounding
// and the cap at 65535 come before the cast, since converting an out-of-range double to an integer
// is undefined.
std::uint16_t width_value(double w) {
  if (!(w > 0)) return 0;
  return static_cast<std::uint16_t>(std::min(std::round(w), 65535.0));
}

// The ToUnicode, encoding and differences view of the plain-text reader,
// built for this one font.
std::shared_ptr<const text::FontInfo> unicode_view(const Document& doc, const PdfObject& font) {
  // The text reader takes a page, so the font is wrapped in a minimal one under the resource name
  // F and fetched back by that name. The result is null when the reader gives no entry.
  Dictionary fonts;
  fonts.set("F", font);
  Dictionary resources;
  resources.set("Font", PdfObject::dict(std::move(fonts)));
  Dictionary page;
  page.set("Resources", PdfObject::dict(std::move(resources)));
  auto map = text::build_font_map(doc, PdfObject::dict(std::move(page)));
  auto it = map.find("F");
  return it == map.end() ? nullptr : it->second;
}

void read_simple_widths(const Document& doc, const PdfObject& font, TextFont& out) {
  if (auto base = font.get_name("BaseFont")) {
    // Metrics of a standard font go in first as a base, and a Widths array then overwrites the
    // codes it covers. The order matters: reversed, the built-in values would replace the ones the
    // document supplies.
    if (const auto* metrics = fonts::FontMetrics::for_standard_font(*base)) {
      out.default_width = metrics->missing_width;
      for (std::uint32_t code = 32; code <= 126; ++code) out.widths[code] = metrics->code_width(code);
    }
  }
  const auto* widths = font.get("Widths") ? doc.resolve(*font.get("Widths")).array_if() : nullptr;
  if (!widths) return;
  std::int64_t first = font.get_i64("FirstChar").value_or(0);
  if (first < 0 || first > 0xFFFF) return;
  std::size_t count = std::min(widths->size(), kMaxWidthEntries);
  for (std::size_t i = 0; i < count; ++i) {
    // An entry that is not a number is skipped but keeps its position: with FirstChar 65, the
    // third entry belongs to code 67 whatever the second one holds.
    if (auto w = number(doc, &(*widths)[i])) out.widths[static_cast<std::uint32_t>(first + i)] = width_value(*w);
  }
}

// W mixes two forms. In 5 [600 700], CID 5 gets 600 and CID 6 gets 700; in 10 12 500, CIDs 10 to
// 12 all get 500. The type of the second item tells them apart. One entry count runs across both
// forms, so many small groups cannot exceed the limit together.
void read_cid_widths(const Document& doc, const PdfObject& descendant, TextFont& out) {
  if (auto dw = number(doc, descendant.get("DW"))) out.default_width = width_value(*dw);
  if (const auto* dw2 = descendant.get("DW2") ? doc.resolve(*descendant.get("DW2")).array_if() : nullptr) {
    if (dw2->size() >= 2) {
      // Only the second number of DW2, the vertical displacement, is used. It stays a double
      // because it is normally negative, which width_value would turn into 0.
      if (auto w1y = number(doc, &(*dw2)[1])) out.vertical_advance = *w1y;
    }
  }
  const auto* w = descendant.get("W") ? doc.resolve(*descendant.get("W")).array_if() : nullptr;
  if (!w) return;
  std::size_t entries = 0;
  for (std::size_t i = 0; i < w->size() && entries < kMaxWidthEntries; ++i) {
    auto first = number(doc, &(*w)[i]);
    // A bad first CID ends the reading, since the position of the next group is no longer known.
    if (!first || *first < 0 || *first > 0xFFFFFFFF || i + 1 >= w->size()) break;
    auto cid = static_cast<std::uint32_t>(*first);
    const PdfObject& next = doc.resolve((*w)[i + 1]);
    if (const auto* list = next.array_if()) {
      for (std::size_t k = 0; k < list->size() && entries < kMaxWidthEntries; ++k, ++entries) {
        if (auto value = number(doc, &(*list)[k])) out.widths[cid + static_cast<std::uint32_t>(k)] = width_value(*value);
      }
      // Steps over the list; the loop's own increment steps over the first CID. The range form
      // adds 2 in the same way.
      i += 1;
      continue;
    }
    if (i + 2 >= w->size()) break;
    auto last = next.number_if();
    auto value = number(doc, &(*w)[i + 2]);
    i += 2;
    // A reversed or non-numeric range is skipped as a whole. Its three items are already consumed,
    // so reading goes on with the next group.
    if (!last || !value || *last < *first) continue;
    // Computed and capped as a double, so a huge last CID is cut to 65,536 before the cast.
    double span = std::min(*last - *first + 1, static_cast<double>(kMaxWidthRangeSpan));
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(span) && entries < kMaxWidthEntries; ++k, ++entries) {
      out.widths[cid + k] = width_value(*value);
    }
  }
}

void read_composite(const Document& doc, const PdfObject& font, TextFont& out) {
  out.composite = true;
  out.cid_marker = true;
  // The width of CIDs that W does not list; a DW in the descendant font replaces it.
  out.default_width = 1000;
  // With no usable Encoding the CMap stays unset, and decoding falls back to two-byte codes.
  const PdfObject& encoding = font.get("Encoding") ? doc.resolve(*font.get("Encoding")) : Document::shared_null();
  if (const auto* name = encoding.name_if()) {
    out.encoding_cmap = CMap::predefined_at_depth(*name, kCMapDepth);
  } else if (encoding.is_stream()) {
    Bytes data = doc.decompress_stream(encoding);
    out.encoding_cmap = CMap::parse_at_depth(data, kCMapDepth);
  }
  const auto* descendants = font.get("DescendantFonts") ? doc.resolve(*font.get("DescendantFonts")).array_if() : nullptr;
  if (!descendants || descendants->empty()) return;
  const PdfObject& descendant = doc.resolve(descendants->front());
  if (!descendant.dict_if()) return;
  read_cid_widths(doc, descendant, out);
  const PdfObject* to_gid = descendant.get("CIDToGIDMap");
  // A missing CIDToGIDMap counts as Identity: the CID is then used as the glyph id. With a stream
  // map, decoding reports no glyph id.
  out.identity_glyphs = !to_gid || doc.resolve(*to_gid).is_name("Identity");
}

// UTF-8 code points of text, each as its own string.
std::vector<std::string> split_utf8(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Cuts a sequence truncated at the end of the text to the bytes that are left.
    n = std::min(n, text.size() - i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

TextFont default_text_font() { return TextFont{}; }

// A missing or unknown subtype gives the default record, without the name read from BaseFont.
TextFont load_text_font(const Document& doc, const PdfObject& font) {
  TextFont out;
  auto subtype = font.get_name("Subtype");
  if (!font.dict_if() || !subtype) return out;
  if (auto base = font.get_name("BaseFont")) out.name = std::string(*base);
  if (*subtype == "Type0") {
    read_composite(doc, font, out);
  } else if (*subtype == "Type3") {
    out.type3 = true;
    read_simple_widths(doc, font, out);
    if (const auto* m = font.get("FontMatrix") ? doc.resolve(*font.get("FontMatrix")).array_if() : nullptr) {
      if (!m->empty()) {
        // Only the first matrix element is kept, as the horizontal scale from glyph space: a width
        // of 500 with 0.001 gives 0.5 text units.
        if (auto a = number(doc, &(*m)[0])) out.type3_scale = *a;
      }
    }
    out.style = fonts::FontStyleHint::from_base_font(out.name);
  } else if (*subtype == "Type1" || *subtype == "MMType1" || *subtype == "TrueType") {
    read_simple_widths(doc, font, out);
  } else {
    return TextFont{};
  }
  out.unicode = unicode_view(doc, font);
  return out;
}

// Splits the bytes into codes, then works out an advance and text for each. The advances, codes
// and glyph ids run parallel to the code points of the text, not to its bytes, and must stay equal
// in length.
ShownText decode_shown_string(const TextFont& font, std::string_view bytes, const TextState& state) {
  ShownText out;
  std::vector<CMap::Code> codes;
  if (font.composite && font.encoding_cmap) {
    codes = font.encoding_cmap->decode(as_bytes(bytes));
  } else if (font.composite) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      auto hi = static_cast<std::uint8_t>(bytes[i]);
      if (i + 1 < bytes.size()) {
        codes.push_back({static_cast<std::uint32_t>(hi << 8 | static_cast<std::uint8_t>(bytes[i + 1])), 2});
      } else {
        // An odd last byte becomes a code of length 1, so a trailing space byte still receives
        // word spacing.
        codes.push_back({hi, 1});
      }
    }
  } else {
    for (char c : bytes) codes.push_back({static_cast<std::uint8_t>(c), 1});
  }
  const bool vertical = font.vertical();
  for (const auto& code : codes) {
    std::uint32_t key = code.code;
    // Widths and glyph ids are keyed by CID, but ToUnicode below takes the original code, so both
    // values are kept.
    if (font.composite && font.encoding_cmap) key = font.encoding_cmap->cid_for_code(code.code);
    auto it = font.widths.find(key);
    double width = it != font.widths.end() ? it->second : font.default_width;
    double advance;
    // Word spacing applies to the one-byte code 32; a two-byte 0x0020 gets none.
    bool word_space = code.length == 1 && code.code == 32;
    if (vertical) {
      // Vertical advances leave out horizontal scaling. A displacement of -1000 at size 12 moves
      // by -12 before spacing.
      advance = font.vertical_advance / 1000 * state.font_size + state.char_spacing;
      if (word_space) advance += state.word_spacing;
    } else {
      double unit = font.type3 ? width * font.type3_scale : width / 1000;
      advance = unit * state.font_size + state.char_spacing;
      if (word_space) advance += state.word_spacing;
      // Scaling comes after the spacing, so it covers both: width 500 at size 12 with spacing 0.5
      // and scaling 50 gives (6 + 0.5) × 0.5 = 3.25.
      advance *= state.horizontal_scaling / 100;
    }
    std::string chars;
    if (font.unicode) {
      if (font.composite) {
        if (font.unicode->to_unicode && code.code <= 0xFFFF) {
          chars = font.unicode->to_unicode->decode(static_cast<std::uint16_t>(code.code)).value_or("");
        }
      } else {
        chars = font.unicode->decode_byte(static_cast<std::uint8_t>(code.code));
      }
    }
    // U+FFFD stands for a code with no known text. It also guarantees at least one part, so the
    // division below is not by zero.
    if (chars.empty()) chars = "\xEF\xBF\xBD";
    auto parts = split_utf8(chars);
    std::uint32_t glyph = font.composite && font.identity_glyphs ? key : kNoGlyph;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      out.text += parts[i];
      // A code that maps to several characters shares its advance evenly: a ligature 9 units wide
      // giving three letters adds 3 for each. The code and glyph go on the first part alone, so
      // the glyph is not repeated.
      out.advances.push_back(advance / static_cast<double>(parts.size()));
      out.codes.push_back(i == 0 ? code.code : kNoGlyph);
      out.glyph_ids.push_back(i == 0 ? glyph : kNoGlyph);
    }
  }
  return out;
}

}  // namespace quira

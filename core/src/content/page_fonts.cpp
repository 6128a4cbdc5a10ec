/*
 * Makes the standard fonts usable on a page and turns UTF-8 text into their one-byte codes.
 * Registration searches the page's font resources for a usable entry and adds a font object only
 * when none fits; encoding looks each character up in a reverse table derived from the font's
 * encoding. The two halves have to agree: the bytes are WinAnsi or built-in codes, so an entry
 * counts as reusable only if its dictionary selects that same encoding. The order of the
 * StandardFont enumerators drives both the base names and the resource names.
 */
#include "content/page_fonts.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "content/page_fonts_zapf_data.h"
#include "content/stamp_common.h"
#include "fonts/encodings.h"

namespace quira::content {

namespace {

// Indexed by the enumerator's value, so the order has to match StandardFont; a swapped pair would
// show text in the wrong typeface without any error.
constexpr std::array<std::string_view, 14> kBaseFontNames = {
    "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique",   "Helvetica-BoldOblique", "Times-Roman",
    "Times-Bold",  "Times-Italic",     "Times-BoldItalic",    "Courier",               "Courier-Bold",
    "Courier-Oblique", "Courier-BoldOblique", "Symbol",       "ZapfDingbats",
};

constexpr ResourceErrorTexts kFontErrorTexts = {
    "Page is not a dictionary",
    "Resources indirect object is not a dictionary",
    "Resources not a dict",
    "Font sub-dictionary is not a dictionary",
    "Font not a dict",
};

std::size_t position(StandardFont font) { return static_cast<std::size_t>(font); }

// Unicode to code for one single-byte table: the lowest code of each
// character wins, so the space is 0x20 and not WinAnsi's second one at 0xA0.
using ReverseTable = std::unordered_map<char32_t, std::uint8_t>;

// Codes are walked upwards and emplace leaves an existing key alone, which is what lets the lowest
// code win. The walk starts at 0x20 because encode_for_font passes lower characters through
// without a table.
ReverseTable reverse_of(const encodings::BaseEncoding& table) {
  ReverseTable reverse;
  for (std::uint32_t code = 0x20; code < 256; ++code)
    if (auto u = encodings::code_to_unicode(table, code)) reverse.emplace(*u, static_cast<std::uint8_t>(code));
  return reverse;
}

// The first call builds all three tables, whichever font it asks for; later calls only pick one.
// The statics live until the program ends, so callers may keep the reference.
const ReverseTable& reverse_table(StandardFont font) {
  static const ReverseTable win_ansi = [] {
    ReverseTable t = reverse_of(encodings::WIN_ANSI_ENCODING);
    // WinAnsi's no-break space and soft hyphen share glyphs with space and
    // hyphen, but are characters of their own.
    t.emplace(U'\u00A0', 0xA0);
    t.emplace(U'\u00AD', 0xAD);
    return t;
  }();
  static const ReverseTable symbol = reverse_of(encodings::SYMBOL_ENCODING);
  static const ReverseTable zapf = [] {
    // The font's own names (a1 ...) are not in the Adobe Glyph List.
    ReverseTable t = reverse_of(encodings::ZAPF_DINGBATS_ENCODING);
    // This second pass only fills gaps: a character the first pass already mapped keeps its code.
    for (std::uint32_t code = 0x20; code < 256; ++code) {
      if (auto u = zapf_dingbats_unicode(encodings::ZAPF_DINGBATS_ENCODING[code]))
        t.emplace(*u, static_cast<std::uint8_t>(code));
    }
    return t;
  }();
  if (font == StandardFont::Symbol) return symbol;
  if (font == StandardFont::ZapfDingbats) return zapf;
  return win_ansi;
}

// One scalar value from strict UTF-8 (no overlong forms, no surrogates);
// none for a malformed sequence.
std::optional<char32_t> next_scalar(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // The lead byte alone fixes the length: 0xE2 gives 3, while a stray continuation byte such as
  // 0x82 gives 0 and is refused.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || i + length > s.size()) return std::nullopt;
  // The mask keeps the lead's payload bits, 0x0F for length 3. The bytes E2 82 AC thus give 0x2,
  // then 0x82, then 0x20AC, the euro sign.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (c & 0x3F);
  }
  // Indexed by sequence length. C0 80 decodes to 0, which is below the 0x80 that two bytes must
  // reach, so the overlong form is refused.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  // The index moves only on success, so after a failure it still marks the start of the bad
  // sequence, which encode_for_font reports.
  i += length;
  return value;
}

bool holds_font(const Document& doc, const PdfObject* entry, StandardFont font) {
  if (!entry) return false;
  const Dictionary* dict = doc.resolve(*entry).dict_if();
  if (!dict) return false;
  const PdfObject* base = dict->get("BaseFont");
  if (!base || !base->is_name(base_font_name(font))) return false;
  // Our bytes are codes of one encoding; a font of that name read through
  // another encoding would show other characters.
  const PdfObject* encoding = dict->get("Encoding");
  // Symbolic fonts must have no /Encoding at all, just as to_font_dict writes them.
  if (is_symbolic(font)) return encoding == nullptr;
  return encoding && doc.resolve(*encoding).is_name("WinAnsiEncoding");
}

}  // namespace

std::optional<char32_t> zapf_dingbats_unicode(std::string_view name) {
  // The binary search needs the table in plain character order, where a10 comes before a2. It
  // stops at the first name not less than the one sought, hence the equality check after it.
  auto found = std::lower_bound(ZAPF_DINGBATS_UNICODE.begin(), ZAPF_DINGBATS_UNICODE.end(), name,
                                [](const ZapfGlyph& g, std::string_view n) { return g.name < n; });
  if (found == ZAPF_DINGBATS_UNICODE.end() || found->name != name) return std::nullopt;
  return found->unicode;
}

std::string_view base_font_name(StandardFont font) { return kBaseFontNames.at(position(font)); }

std::string resource_name(StandardFont font) { return fmt::format("F{}", position(font) + 1); }

bool is_symbolic(StandardFont font) { return font == StandardFont::Symbol || font == StandardFont::ZapfDingbats; }

PdfObject to_font_dict(StandardFont font) {
  Dictionary dict{{"Type", PdfObject::name("Font")},
                  {"Subtype", PdfObject::name("Type1")},
                  {"BaseFont", PdfObject::name(std::string(base_font_name(font)))}};
  if (!is_symbolic(font)) dict.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  return PdfObject::dict(std::move(dict));
}

std::string ensure_font_on_page(Document& doc, ObjectId page, StandardFont font) {
  const std::string preferred = resource_name(font);
  if (!doc.get_object(page)) throw PdfError::object_not_found(page);
  ensure_own_resources(doc, page);
  ResourceSlot slot = locate_resource_slot(doc, page, "Font", kFontErrorTexts);
  // Null when there is no font dictionary yet; lookup then finds nothing and the preferred name
  // counts as free. The pointer is read only before add_object changes the document.
  const Dictionary* fonts = slot_dictionary(doc, slot, "Font");

  // Reuse: the preferred name, then the fallback names an earlier call may
  // have chosen, so that stamping a page again adds no second copy.
  auto lookup = [&](const std::string& name) { return fonts ? fonts->get(name) : nullptr; };
  if (holds_font(doc, lookup(preferred), font)) return preferred;
  // Holds the first unused name in order of preference. The search goes on after finding one,
  // since a later name may already hold the font: with F1 taken by another font, PF1 free and PF2
  // holding Helvetica, the result is PF2.
  std::optional<std::string> free_name;
  if (!lookup(preferred)) free_name = preferred;
  for (int n = 1; n <= kMaxFallbackFontNames; ++n) {
    std::string name = fmt::format("PF{}", n);
    const PdfObject* entry = lookup(name);
    if (holds_font(doc, entry, font)) return name;
    if (!entry && !free_name) free_name = name;
  }
  // Thrown before add_object, so a refused page leaves no unreferenced font object behind.
  if (!free_name) throw PdfError::invalid_structure("Could not find unused font resource name");

  ObjectId font_id = doc.add_object(to_font_dict(font));
  insert_resource(doc, slot, "Font", *free_name, PdfObject::reference(font_id));
  return *free_name;
}

std::optional<std::uint8_t> code_for_char(StandardFont font, char32_t c) {
  const ReverseTable& table = reverse_table(font);
  auto found = table.find(c);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::string encode_for_font(StandardFont font, std::string_view utf8) {
  std::string out;
  // Each character takes one output byte and at least one input byte, so the input size is enough.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    auto scalar = next_scalar(utf8, i);
    if (!scalar) throw PdfError::other(fmt::format("Text to write is not valid UTF-8 (at byte {})", i));
    if (*scalar < 0x20) {
      out.push_back(static_cast<char>(*scalar));
      continue;
    }
    auto code = code_for_char(font, *scalar);
    if (!code) {
      throw PdfError::other(fmt::format("Cannot write U+{:04X} in the standard font {}: it has no code in {}",
                                        static_cast<std::uint32_t>(*scalar), base_font_name(font),
                                        is_symbolic(font) ? "the font's built-in encoding" : "WinAnsiEncoding"));
    }
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

}  // namespace quira::content

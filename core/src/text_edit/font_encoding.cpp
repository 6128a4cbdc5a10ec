#include "text_edit/font_encoding.h"

#include <fmt/format.h>

#include "content/page_fonts.h"
#include "fonts/cff.h"
#include "fonts/encodings.h"
#include "fonts/to_unicode.h"
#include "fonts/truetype.h"
#include "fonts/type1.h"
#include "fonts/unicode_text.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "text_edit/codecs.h"

namespace quira::text_edit {

namespace {

using graphics::PdfFontWidths;

constexpr char32_t kReplacement = 0xFFFD;

bool is_identity_cmap(const PdfFontWidths& font) {
  return font.cmap_name && (*font.cmap_name == "Identity-H" || *font.cmap_name == "Identity-V");
}

bool has_unicode_cmap(const PdfFontWidths& font) {
  return font.glyph_map.cid && font.glyph_map.cid->cmap && font.glyph_map.cid->cmap->is_unicode;
}

// The embedded program's glyph for a character: the record's parsed
// TrueType program first, so that encoding character by character parses
// nothing; what it lacks is asked of fonts::embedded_glyph_id.
std::optional<std::uint16_t> program_glyph(const PdfFontWidths& font, char32_t c) {
  if (font.program.truetype)
    if (std::uint16_t gid = font.program.truetype->glyph_id(c); gid != 0) return gid;
  return fonts::embedded_glyph_id(*font.font_data, c);
}

std::optional<std::uint32_t> composite_code(const PdfFontWidths& font, const CharToCodeMap& map, char32_t c,
                                            bool identity) {
  if (auto it = map.find(c); it != map.end()) return it->second;
  if (has_unicode_cmap(font)) {
    if (c > 0xFFFF) return std::nullopt;
    return c;
  }
  if (identity) return program_glyph(font, c);
  return std::nullopt;
}

// The one character a code reads as, by the decoder's route: the ToUnicode
// text, the encoding's character, the glyph map; none for several or none.
std::optional<char32_t> decoded_char(const PdfFontWidths& font, std::uint32_t code) {
  if (auto it = font.text_by_code.find(code); it != font.text_by_code.end())
    return it->second.size() == 1 ? std::optional<char32_t>(it->second.front()) : std::nullopt;
  if (auto c = font.unicode_by_code.find(code)) return *c;
  return font.glyph_map.unicode_for_code(code);
}

// A ToUnicode map, when the font has one, says alone which characters it
// has codes for; else the lowest one-byte code that the font's encoding
// (with its /Differences) reads as the character, as the decoder reads it,
// not a guessed standard encoding.
std::optional<std::uint8_t> simple_code(const PdfFontWidths& font, const CharToCodeMap& map, char32_t c) {
  if (!map.empty()) {
    auto it = map.find(c);
    if (it == map.end() || it->second > 0xFF) return std::nullopt;
    return static_cast<std::uint8_t>(it->second);
  }
  for (std::uint32_t code = 0; code <= 0xFF; ++code)
    if (decoded_char(font, code) == c) return static_cast<std::uint8_t>(code);
  return std::nullopt;
}

// The CID under which a composite font's widths are keyed.
std::uint32_t cid_of(const PdfFontWidths& font, std::uint32_t code) {
  return font.glyph_map.cid ? font.glyph_map.cid->cmap->cid_for_code(code) : code;
}

// The codes of a composite font's string, cut as the decoder cuts them.
std::vector<std::uint32_t> composite_codes(const PdfFontWidths& font, std::string_view bytes) {
  std::vector<std::uint32_t> codes;
  for (const CMap::Code& code : font.decode_cid_codes(as_bytes(bytes))) codes.push_back(code.code);
  return codes;
}

// How many bytes the font's CMap gives the code: the first codespace range
// that holds it, two without a CMap (Identity); none outside every range.
std::optional<std::uint8_t> code_length(const PdfFontWidths& font, std::uint32_t code) {
  if (!font.glyph_map.cid || font.glyph_map.cid->cmap->codespaces.empty()) return std::uint8_t{2};
  for (const Codespace& space : font.glyph_map.cid->cmap->codespaces) {
    const unsigned n = space.num_bytes;
    if (n == 0 || n > 4 || (n < 4 && code >> (8 * n) != 0)) continue;
    bool inside = true;
    for (unsigned k = 0; k < n && inside; ++k) {
      const auto byte = static_cast<std::uint8_t>(code >> (8 * (n - 1 - k)));
      inside = byte >= space.low[k] && byte <= space.high[k];
    }
    if (inside) return space.num_bytes;
  }
  return std::nullopt;
}

// Whether the decoder cuts the bytes into exactly these codes, so that no
// code is read as part of another.
bool cuts_into(const PdfFontWidths& font, std::string_view bytes, const std::vector<std::uint32_t>& codes) {
  return composite_codes(font, bytes) == codes;
}

// The record's parsed TrueType program, else the program parsed here once.
const fonts::TrueTypeFont* truetype_program(const PdfFontWidths& font, std::optional<fonts::TrueTypeFont>& local) {
  if (font.program.truetype) return font.program.truetype.get();
  if (!font.font_data) return nullptr;
  try {
    local = fonts::TrueTypeFont::parse(*font.font_data);
  } catch (const PdfError&) {
    return nullptr;
  }
  return &*local;
}

bool composite_renders(const PdfFontWidths& font, std::string_view text, std::string_view code_bytes) {
  const std::vector<std::uint32_t> codes = composite_codes(font, code_bytes);
  if (!codes.empty() && !font.widths.empty()) {
    for (std::uint32_t code : codes)
      if (!font.widths.contains(cid_of(font, code))) return false;
  }
  if (!font.font_data) return true;
  std::optional<fonts::TrueTypeFont> local;
  const fonts::TrueTypeFont* program = truetype_program(font, local);
  if (!program) return true;
  const std::u32string chars = fonts::utf8_to_scalars(text);
  for (std::size_t i = 0; i < chars.size() && i < codes.size(); ++i) {
    const auto gid = font.glyph_map.gid_for_code(codes[i]);
    if (!gid) return false;
    const auto glyph = program->glyph_data(*gid);
    if (!glyph || (glyph->empty() && !is_edit_space(chars[i]))) return false;
  }
  return true;
}

// The glyph's name in an embedded CFF or Type 1 program; none when the
// program has no such glyph or names none.
std::optional<std::string_view> outline_glyph_name(const PdfFontWidths& font, std::uint16_t gid) {
  if (font.program.type1) {
    const fonts::Type1Font& t1 = *font.program.type1;
    if (gid < t1.glyph_names.size()) return std::string_view(t1.glyph_names[gid]);
    return std::nullopt;
  }
  for (const auto& [name, id] : font.program.cff->glyph_names)
    if (id == gid) return std::string_view(name);
  return std::nullopt;
}

// A CFF or Type 1 subset draws a code only when it kept the glyph the code
// names, and that glyph is the character's (a subset cut to the letters a
// document used draws nothing, or another letter, for the rest). A space
// needs its glyph too: without one it would vanish.
bool outline_program_renders(const PdfFontWidths& font, std::string_view text, std::string_view code_bytes) {
  const std::u32string chars = fonts::utf8_to_scalars(text);
  if (chars.size() != code_bytes.size()) return false;
  const std::size_t glyphs = font.program.type1 ? font.program.type1->num_glyphs() : font.program.cff->num_glyphs();
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto gid = font.glyph_map.gid_for_code(static_cast<unsigned char>(code_bytes[i]));
    if (!gid || *gid == 0 || *gid >= glyphs) return false;
    const auto name = outline_glyph_name(font, *gid);
    if (!name || *name == ".notdef") return false;
    const auto named = encodings::glyph_name_to_unicode(*name);
    if (named && *named != chars[i] && !(is_edit_space(chars[i]) && is_edit_space(*named))) return false;
  }
  return true;
}

bool simple_renders(const PdfFontWidths& font, std::string_view text, std::string_view code_bytes) {
  if (font.font_data && (font.program.type1 || (font.program.cff && !font.program.cff->is_cid)))
    return outline_program_renders(font, text, code_bytes);
  const bool all_mapped = std::all_of(code_bytes.begin(), code_bytes.end(), [&](char b) {
    const auto gid = font.glyph_map.gid_for_code(static_cast<unsigned char>(b));
    return gid && *gid != 0;
  });
  if (all_mapped || !font.font_data) return true;
  std::optional<fonts::TrueTypeFont> local;
  const fonts::TrueTypeFont* program = truetype_program(font, local);
  if (!program) return true;
  if (program->cmap.empty()) return false;
  for (char32_t c : fonts::utf8_to_scalars(text))
    if (c != U' ' && program->glyph_id(c) == 0) return false;
  return true;
}

// fw_renders_text once the text's codes are known.
bool renders_codes(const PdfFontWidths& font, std::string_view text, std::string_view codes) {
  return font.is_cid ? composite_renders(font, text, codes) : simple_renders(font, text, codes);
}

const PdfFontWidths* find_font(const FontTable& fonts, std::string_view name) {
  auto it = fonts.find(name);
  return it == fonts.end() ? nullptr : it->second.get();
}

StringOperand hex_operand(std::string_view name, std::string_view codes) {
  return {std::string(name), "<" + hex_upper(codes) + ">"};
}

StringOperand helvetica_fallback(std::string_view text) {
  std::string codes;
  codes.reserve(text.size());
  for (char32_t c : fonts::utf8_to_scalars(text)) {
    // Control characters keep their value, as the standard fonts' encoder has it.
    auto code = c < 0x20 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(c))
                         : content::code_for_char(content::StandardFont::Helvetica, c);
    if (!code)
      throw PdfError::other(fmt::format("the replacement text has a character (U+{:04X}) that no font of the page "
                                        "can show",
                                        static_cast<std::uint32_t>(c)));
    codes += static_cast<char>(*code);
  }
  return {std::string(kHelveticaFallbackFont), "(" + encode_literal_string(codes) + ")"};
}

std::string code_text(const PdfFontWidths& font, std::uint32_t code) {
  if (auto it = font.text_by_code.find(code); it != font.text_by_code.end())
    return fonts::scalars_to_utf8(it->second);
  std::optional<char32_t> c = font.unicode_by_code.find(code);
  if (!c) c = font.glyph_map.unicode_for_code(code);
  std::string out;
  append_utf8(out, c.value_or(kReplacement));
  return out;
}

// The letters of the Latin ligatures U+FB00 to U+FB06.
std::string_view ligature_letters(std::string_view text) {
  static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "ft", "st"};
  std::u32string chars = fonts::utf8_to_scalars(text);
  if (chars.size() == 1 && chars[0] >= 0xFB00 && chars[0] <= 0xFB06) return kLetters[chars[0] - 0xFB00];
  return text;
}

bool is_name_end(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '%' || c == '(' || c == ')' ||
         c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}';
}

bool is_scan_space(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool is_number_byte(unsigned char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

CharToCodeMap build_char_to_code_map(const PdfFontWidths& font) {
  CharToCodeMap map;
  std::size_t budget = graphics::kMaxToUnicodeEntries;
  // Ranges come in code order, so the first code stored for a character is
  // its lowest. A code that reads as several characters (a ligature's "ff")
  // shows more than its first one, so it never stands for that one alone.
  const auto reads_as_several = [&](std::uint32_t code) {
    const auto it = font.text_by_code.find(code);
    return it != font.text_by_code.end() && it->second.size() > 1;
  };
  font.to_unicode_by_code.for_each_range([&](std::uint32_t lo, std::uint32_t hi) {
    for (std::uint64_t code = lo; code <= hi && budget > 0; ++code, --budget) {
      const auto c = font.to_unicode_by_code.find(static_cast<std::uint32_t>(code));
      if (c && !reads_as_several(static_cast<std::uint32_t>(code)))
        map.try_emplace(*c, static_cast<std::uint32_t>(code));
    }
  });
  return map;
}

std::optional<std::string> encode_for_font(std::string_view text, const PdfFontWidths& font,
                                           const CharToCodeMap& map) {
  const std::u32string chars = fonts::utf8_to_scalars(text);
  std::string out;
  out.reserve(chars.size() * (font.is_cid ? 2 : 1));
  const bool identity = is_identity_cmap(font) && font.font_data;
  std::vector<std::uint32_t> written;
  for (char32_t c : chars) {
    if (font.is_cid) {
      auto code = composite_code(font, map, c, identity);
      auto length = code ? code_length(font, *code) : std::nullopt;
      if (!length) return std::nullopt;
      for (unsigned k = *length; k-- > 0;) out += static_cast<char>((*code >> (8 * k)) & 0xFF);
      written.push_back(*code);
    } else {
      auto code = simple_code(font, map, c);
      if (!code) return std::nullopt;
      out += static_cast<char>(*code);
    }
  }
  if (font.is_cid && !cuts_into(font, out, written)) return std::nullopt;
  return out;
}

bool fw_renders_text(const PdfFontWidths& font, std::string_view text, const CharToCodeMap& map) {
  auto codes = encode_for_font(text, font, map);
  return codes && renders_codes(font, text, *codes);
}

bool font_can_render_text(std::string_view resource_name, std::string_view text, const FontTable& fonts) {
  const PdfFontWidths* font = find_font(fonts, resource_name);
  return font && fw_renders_text(*font, text, build_char_to_code_map(*font));
}

StringOperand try_encode_with_font(std::string_view text, std::string_view resource_name, const FontTable& fonts) {
  if (const PdfFontWidths* font = find_font(fonts, resource_name)) {
    auto codes = encode_for_font(text, *font, build_char_to_code_map(*font));
    if (codes && renders_codes(*font, text, *codes)) {
      if (font->is_cid) return hex_operand(resource_name, *codes);
      return {std::string(resource_name), "(" + encode_literal_string(*codes) + ")"};
    }
  }
  if (const PdfFontWidths* cid = find_font(fonts, kCidFallbackFont)) {
    // The entry carries, as its encoding name, the resource the font was added under.
    if (auto codes = encode_for_font(text, *cid, build_char_to_code_map(*cid)))
      return hex_operand(cid->encoding_name.value_or(std::string(kCidFallbackFont)), *codes);
  }
  return helvetica_fallback(text);
}

CodeList decode_codes_with_font(std::string_view bytes, std::string_view resource_name, const FontTable& fonts) {
  CodeList out;
  const PdfFontWidths* font = find_font(fonts, resource_name);
  if (!font) {
    out.reserve(bytes.size());
    for (char b : bytes) {
      std::string text;
      append_utf8(text, static_cast<unsigned char>(b));
      out.emplace_back(std::string(1, b), std::move(text));
    }
    return out;
  }
  if (font->is_cid) {
    std::size_t at = 0;
    for (const auto& [code, length] : font->decode_cid_codes(as_bytes(bytes))) {
      out.emplace_back(std::string(bytes.substr(at, length)), code_text(*font, code));
      at += length;
    }
    return out;
  }
  out.reserve(bytes.size());
  for (char b : bytes) {
    const std::string text = code_text(*font, static_cast<unsigned char>(b));
    out.emplace_back(std::string(1, b), std::string(ligature_letters(text)));
  }
  return out;
}

std::optional<std::string> last_selected_font(std::string_view stream) {
  std::optional<std::string> last;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(stream[k]); };
  std::size_t p = 0;
  while (p + 2 <= stream.size()) {
    if (stream[p] != '/') {
      ++p;
      continue;
    }
    const std::size_t name_start = p + 1;
    std::size_t q = name_start;
    while (q < stream.size() && !is_name_end(at(q))) ++q;
    const std::size_t name_end = q;
    p = name_end;
    while (q < stream.size() && is_scan_space(at(q))) ++q;
    const std::size_t number_start = q;
    while (q < stream.size() && is_number_byte(at(q))) ++q;
    if (q == number_start) continue;
    while (q < stream.size() && is_scan_space(at(q))) ++q;
    if (stream.substr(q, 2) == "Tf") {
      last = utf8_lossy(stream.substr(name_start, name_end - name_start));
      p = q + 2;
    }
  }
  return last;
}

}  // namespace quira::text_edit

// The font descriptor's style values, the embedded program lookup and the
// style classification of a font record.
#include "fonts/font_widths.h"

#include <algorithm>
#include <cmath>

#include "pdf/document.h"

namespace quira::graphics {

namespace {

// The descriptor: the font's own /FontDescriptor, else its first descendant's.
const PdfObject* find_descriptor(const Document& doc, const PdfObject& font) {
  // A font that has its own /FontDescriptor entry never falls back to its descendant, even when
  // that entry turns out not to be a dictionary.
  const PdfObject* fd = nullptr;
  if (const PdfObject* own = font.get("FontDescriptor")) {
    fd = &doc.resolve(*own);
  } else if (const auto* kids = detail::resolved(doc, font.get("DescendantFonts")).array_if(); kids && !kids->empty()) {
    const PdfObject& d = doc.resolve(kids->front());
    if (!d.dict_if()) return nullptr;
    fd = &detail::resolved(doc, d.get("FontDescriptor"));
  }
  // Missing entries and values of another type all end as null here, so callers test one pointer
  // before they read.
  return fd && fd->dict_if() ? fd : nullptr;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string_view::npos; });
}

}  // namespace

// Each field is written only when its entry has the expected type; otherwise it keeps the value
// the record already held.
void extract_descriptor_style(const Document& doc, const PdfObject& font, PdfFontWidths& out) {
  const PdfObject* fd = find_descriptor(doc, font);
  if (!fd) return;
  if (auto flags = detail::resolved(doc, fd->get("Flags")).number_if()) out.flags = detail::to_i64(*flags);
  if (auto v = detail::resolved(doc, fd->get("ItalicAngle")).number_if()) out.italic_angle = *v;
  if (auto v = detail::resolved(doc, fd->get("FontWeight")).number_if()) out.font_weight = *v;
  if (auto v = detail::resolved(doc, fd->get("StemV")).number_if()) out.stem_v = *v;
  if (auto family = fd->get_name("FontFamily")) out.font_family = std::string(*family);
}

std::uint16_t descriptor_missing_width(const Document& doc, const PdfObject& font) {
  const PdfObject* fd = find_descriptor(doc, font);
  const auto w = fd ? detail::resolved(doc, fd->get("MissingWidth")).number_if() : std::nullopt;
  // NaN has to be turned away before the clamp, which would pass it through to a cast that is
  // undefined for it. Finite values are rounded and limited, so 499.6 gives 500 and -20 gives 0.
  if (!w || !std::isfinite(*w)) return 0;
  return static_cast<std::uint16_t>(std::clamp(std::round(*w), 0.0, 65535.0));
}

std::optional<Bytes> extract_embedded_font_data(const Document& doc, const PdfObject& font) {
  const PdfObject* fd = find_descriptor(doc, font);
  if (!fd) return std::nullopt;
  // The first key whose stream decodes to at least one byte wins; an entry that is no stream, or
  // an empty one, passes the search on to the next key.
  for (std::string_view key : {"FontFile2", "FontFile3", "FontFile"}) {
    const PdfObject* entry = fd->get(key);
    if (!entry) continue;
    const auto* stream = doc.resolve(doc.resolve(*entry)).stream_if();
    if (!stream) continue;
    Bytes data = doc.decompress_stream_if_needed(stream->dict, stream->data.view());
    if (!data.empty()) return data;
  }
  return std::nullopt;
}

fonts::FontStyleHint PdfFontWidths::style_hints() const {
  std::string s = base_font + " " + font_family;
  // Lowers ASCII letters only, independent of the locale, so the word lists below must be written
  // in lower case.
  std::transform(s.begin(), s.end(), s.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  fonts::FontStyleHint hint;
  hint.monospace = (flags & 1) != 0 || contains_any(s, {"courier", "mono", "consol", "menlo", "monaco", "inconsolata",
                                                        "hack", "firacode", "fira code", "sourcecodepro", "jetbrains"});
  bool serif;
  // Tested before the serif words because names can hold both: "OpenSans-Roman" matches "sans"
  // here and never reaches "roman".
  if (contains_any(s, {"helvetica", "arial", "calibri", "verdana", "tahoma", "segoe", "roboto", "opensans", "open sans",
                       "lato", "futura", "gill", "franklin", "myriad", "frutiger", "univers", "trebuchet", "candara",
                       "corbel", "gotham", "avenir", "nunito", "inter", "poppins", "montserrat", "sans"})) {
    serif = false;
  } else if (contains_any(s, {"times", "serif", "roman", "georgia", "garamond", "caslon", "baskerville", "minion",
                              "sabon", "palatino", "book", "cambria", "constantia", "utopia", "century", "bodoni",
                              "didot", "jenson", "granjon", "plantin", "scala", "charter", "charis", "spectral",
                              "merriweather", "cardo", "junicode"})) {
    serif = true;
  } else {
    // The flags decide only when no word matched. Bit 2 counts as serif only while bit 8 is clear,
    // so flags 2 give serif and flags 10 do not.
    serif = (flags & 2) != 0 && (flags & 8) == 0;
  }
  hint.italic = (flags & 64) != 0 || std::fabs(italic_angle) > 4.0 || contains_any(s, {"italic", "oblique"});
  hint.bold = (flags & 262144) != 0 || font_weight >= 600 || stem_v >= 120 ||
              contains_any(s, {"bold", "black", "heavy", "semibold", "demibold"});
  // Monospace wins over serif: "Courier" with flags 3 is reported as monospace and not as serif.
  hint.serif = serif && !hint.monospace;
  return hint;
}

}  // namespace quira::graphics

/*
 * Interprets a page's content stream into draw commands and turns the text commands into fragments
 * with position, size, rotation, colour, font style and link. page_source first settles whether
 * the page can be read at all, then interpret runs the content. The page's fonts and links are
 * collected once, and make_fragment looks each text command up in both. The font helpers at the
 * end reduce PDF font names to family names and style flags, working from the name alone and not
 * from the font program.
 */
#include "convert/positioned_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "content/interpreter.h"
#include "convert/export_common.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "render/page_render.h"

namespace quira::docx {

namespace {

// 180 / π, for the result of atan2: 1.5708 radians become 90 degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;

// What a font resource says about itself: its BaseFont without the subset prefix, not yet reduced
// to a family name, and the style read from that name.
struct FontEntry {
  std::string name;
  bool bold = false;
  bool italic = false;
};

// A web link's rectangle with its corners sorted, so that covering_link can test ranges without
// caring how the file ordered them.
struct PageLink {
  double x_min, y_min, x_max, y_max;
  std::string uri;
};

// page points into the document, so the document has to stay alive and unchanged while this is in
// use.
struct PageSource {
  const PdfObject* page = nullptr;  // null: a page that yields nothing
  std::optional<PdfObject> resources;
};

// Steps shared by the fragments and the display list: index, object,
// kind and /Contents checks, and the resources as the renderer finds them
// (inherited through /Parent when the page has none of its own).
PageSource page_source(const Document& doc, std::size_t page_index) {
  const auto& pages = doc.collect_page_refs();
  if (page_index >= pages.size()) throw PdfError::invalid_page_index(page_index, pages.size());
  const PdfObject* page = doc.get_object(pages[page_index]);
  if (!page) throw PdfError::object_not_found(pages[page_index]);
  // A page without /Contents is a legal blank page, so it gives an empty result, while a bad index
  // or an unresolvable page object throws.
  if (!page->dict_if() || !page->get("Contents")) return {};
  return {page, renderer::page_resources(doc, *page)};
}

// Needs a source whose page is not null; page_source has then made sure that /Contents is there.
// Both callers return early otherwise.
DisplayList interpret(const Document& doc, const PageSource& source) {
  const Bytes bytes = doc.collect_stream_data(*source.page->get("Contents"));
  ContentStreamInterpreter interpreter(doc, source.resources);
  return interpreter.interpret(bytes);
}

// Keys are resource names, as the Tf operator uses them: /F1 with BaseFont ABCDEF+Arial-BoldMT
// gives F1 → Arial-BoldMT, bold. A font without a BaseFont name, as Type 3 fonts may be, is left
// out, and make_fragment then works from the resource name.
std::unordered_map<std::string, FontEntry> page_font_map(const Document& doc,
                                                         const std::optional<PdfObject>& resources) {
  std::unordered_map<std::string, FontEntry> fonts;
  if (!resources) return fonts;
  const PdfObject* font_entry = doc.resolve(*resources).get("Font");
  const Dictionary* font_dict = font_entry ? doc.resolve(*font_entry).dict_if() : nullptr;
  if (!font_dict) return fonts;
  for (const auto& entry : *font_dict) {
    const PdfObject* base = doc.resolve(entry.value).get("BaseFont");
    const std::string* base_name = base ? doc.resolve(*base).name_if() : nullptr;
    if (!base_name) continue;
    const std::string_view stripped = strip_subset_prefix(*base_name);
    const auto [bold, italic] = font_style_flags(stripped);
    fonts.emplace(entry.key, FontEntry{std::string(stripped), bold, italic});
  }
  return fonts;
}

// Empty input counts as valid. Decoding stops at the first sequence that read_utf8_char can't give
// a value for.
bool valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Char ch = read_utf8_char(bytes, pos);
    if (!ch.value) return false;
    pos += ch.length;
  }
  return true;
}

double number_or_zero(const Document& doc, const PdfObject& value) {
  return doc.resolve(value).number_if().value_or(0.0);
}

// Accepts a Link annotation whose /A action is of type URI; links to places inside the document
// give nullopt. A URI that isn't valid UTF-8 is refused too, because its bytes go unchanged into
// the fragment's link_uri.
std::optional<PageLink> usable_link(const Document& doc, const PdfObject& element) {
  const PdfObject& annot = doc.resolve(element);
  const PdfObject* subtype = annot.get("Subtype");
  if (!annot.dict_if() || !subtype || !doc.resolve(*subtype).is_name("Link")) return std::nullopt;
  const PdfObject* action_entry = annot.get("A");
  const PdfObject* action = action_entry ? &doc.resolve(*action_entry) : nullptr;
  const PdfObject* kind = action && action->dict_if() ? action->get("S") : nullptr;
  if (!kind || !doc.resolve(*kind).is_name("URI")) return std::nullopt;
  const PdfObject* uri_entry = action->get("URI");
  const std::string* uri = uri_entry ? doc.resolve(*uri_entry).string_if() : nullptr;
  if (!uri || !valid_utf8(*uri)) return std::nullopt;
  const PdfObject* rect_entry = annot.get("Rect");
  const PdfObject::Array* rect = rect_entry ? doc.resolve(*rect_entry).array_if() : nullptr;
  if (!rect || rect->size() < 4) return std::nullopt;
  const double x1 = number_or_zero(doc, (*rect)[0]), y1 = number_or_zero(doc, (*rect)[1]);
  const double x2 = number_or_zero(doc, (*rect)[2]), y2 = number_or_zero(doc, (*rect)[3]);
  // A Rect may name any two opposite corners: [300 720 100 700] becomes x 100 to 300 and y 700 to
  // 720.
  return PageLink{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2), *uri};
}

// Keeps the order of /Annots, which decides between overlapping links, since covering_link takes
// the first match.
std::vector<PageLink> page_links(const Document& doc, const PdfObject& page) {
  std::vector<PageLink> links;
  const PdfObject* annots = page.get("Annots");
  const PdfObject::Array* list = annots ? doc.resolve(*annots).array_if() : nullptr;
  if (!list) return links;
  for (const PdfObject& element : *list) {
    if (auto link = usable_link(doc, element)) links.push_back(*std::move(link));
  }
  return links;
}

// Adding 0.5 rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128. The outer clamp is for a
// full channel, which would otherwise reach 255.5.
std::uint8_t colour_byte(double channel) {
  return convert::saturate_to<std::uint8_t>(
      std::clamp(std::clamp(channel, 0.0, 1.0) * 255.0 + 0.5, 0.0, 255.0));
}

// Tests one point near the fragment's start, not its whole extent. The result points into links
// and is null when no link covers the point.
const std::string* covering_link(const std::vector<PageLink>& links, double x, double y, double size) {
  // The baseline can lie on or just under the link's lower edge, so the test point is raised into
  // the letters: 12 pt text at y 700 is tested at 703.6. The half point of slack below absorbs
  // rounding in the rectangle.
  const double probe = y + 0.3 * size;
  for (const PageLink& link : links) {
    if (link.x_min - 0.5 <= x && x <= link.x_max + 0.5 && link.y_min - 0.5 <= probe &&
        probe <= link.y_max + 0.5)
      return &link.uri;
  }
  return nullptr;
}

// Joins one text command with the page's fonts and links. Positions and sizes come out in page
// space, with Tm and the CTM already applied.
TextFragment make_fragment(const DrawCommand::Text& text,
                           const std::unordered_map<std::string, FontEntry>& fonts,
                           const std::vector<PageLink>& links) {
  TextFragment f;
  f.text = text.text;
  const Point origin = text.ctm.transform(text.text_matrix.e, text.text_matrix.f);
  f.x = origin.x;
  f.y = origin.y;
  // Word processors often set 1 Tf and scale Tm instead: the advances are
  // in text space, so they and the size take the baseline's scale through
  // Tm and the CTM. A degenerate matrix keeps the operands as they are.
  const double dx = text.text_matrix.a * text.ctm.a + text.text_matrix.b * text.ctm.c;
  const double dy = text.text_matrix.a * text.ctm.b + text.text_matrix.b * text.ctm.d;
  const double scale = std::hypot(dx, dy) > 0.01 ? std::hypot(dx, dy) : 1.0;
  f.font_size = text.font_size * scale;
  // Counter-clockwise in page space, from -180 to 180: a Tm starting 0 1 -1 0 under an identity
  // CTM gives (0, 1), so 90 degrees.
  f.rotation = std::atan2(dy, dx) * kDegreesPerRadian;
  f.color = {colour_byte(text.color.r), colour_byte(text.color.g), colour_byte(text.color.b)};
  f.opacity = clamp01(text.color.a);
  if (auto found = fonts.find(text.font); found != fonts.end()) {
    f.font_name = clean_font_name(found->second.name);
    f.bold = found->second.bold;
    f.italic = found->second.italic;
  } else {
    f.font_name = clean_font_name(text.font);
    std::tie(f.bold, f.italic) = font_style_flags(text.font);
  }
  f.glyph_widths = text.advances;
  for (double& w : f.glyph_widths) w *= scale;
  // Has to follow the scaling of font_size, because the test point depends on the final size.
  if (const std::string* uri = covering_link(links, f.x, f.y, f.font_size)) f.link_uri = *uri;
  return f;
}

// Exact, case-sensitive names, looked up after the subset prefix is gone. They cover what
// splitting in clean_font_name can't do: TimesNewRomanPSMT has no separators, Calibri-BoldItalic
// ends in a word that isn't in kStyleWords, and Calibri-Light would lose its Light. The array size
// has to change with the list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 53> kKnownFamilies{{
    {"Arial", "Arial"},
    {"ArialMT", "Arial"},
    {"Arial,Bold", "Arial"},
    {"Arial-BoldMT", "Arial"},
    {"Arial,Italic", "Arial"},
    {"Arial-ItalicMT", "Arial"},
    {"Arial,BoldItalic", "Arial"},
    {"Arial-BoldItalicMT", "Arial"},
    {"Helvetica", "Arial"},
    {"Helvetica-Bold", "Arial"},
    {"Helvetica-Italic", "Arial"},
    {"Helvetica-Oblique", "Arial"},
    {"Helvetica-BoldItalic", "Arial"},
    {"Helvetica-BoldOblique", "Arial"},
    {"Times-Roman", "Times New Roman"},
    {"Times-Bold", "Times New Roman"},
    {"Times-Italic", "Times New Roman"},
    {"Times-BoldItalic", "Times New Roman"},
    {"TimesNewRoman", "Times New Roman"},
    {"TimesNewRoman,Bold", "Times New Roman"},
    {"TimesNewRoman-Bold", "Times New Roman"},
    {"TimesNewRoman,Italic", "Times New Roman"},
    {"TimesNewRoman-Italic", "Times New Roman"},
    {"TimesNewRomanPSMT", "Times New Roman"},
    {"TimesNewRomanPS-BoldMT", "Times New Roman"},
    {"TimesNewRomanPS-ItalicMT", "Times New Roman"},
    {"TimesNewRomanPS-BoldItalicMT", "Times New Roman"},
    {"Courier", "Courier New"},
    {"Courier-Bold", "Courier New"},
    {"Courier-Oblique", "Courier New"},
    {"Courier-BoldOblique", "Courier New"},
    {"CourierNew", "Courier New"},
    {"CourierNew,Bold", "Courier New"},
    {"CourierNew,Italic", "Courier New"},
    {"CourierNewPSMT", "Courier New"},
    {"CourierNewPS-BoldMT", "Courier New"},
    {"CourierNewPS-ItalicMT", "Courier New"},
    {"Calibri-Bold", "Calibri"},
    {"Calibri,Bold", "Calibri"},
    {"Calibri-Italic", "Calibri"},
    {"Calibri,Italic", "Calibri"},
    {"Calibri-BoldItalic", "Calibri"},
    {"Calibri,BoldItalic", "Calibri"},
    {"Calibri-Light", "Calibri Light"},
    {"CambriaMath", "Cambria Math"},
    {"SegoeUI", "Segoe UI"},
    {"SegoeUI-Bold", "Segoe UI"},
    {"SegoeUI-Italic", "Segoe UI"},
    {"SegoeUI-BoldItalic", "Segoe UI"},
    {"TrebuchetMS", "Trebuchet MS"},
    {"TrebuchetMS-Bold", "Trebuchet MS"},
    {"TrebuchetMS-Italic", "Trebuchet MS"},
    {"TrebuchetMS-BoldItalic", "Trebuchet MS"},
}};

// Must be lower case, since is_style_word lowers its input first. Whole words are compared, so
// "BoldMT" is not a style word.
constexpr std::array<std::string_view, 11> kStyleWords{"bold",    "thin",     "light",    "black",
                                                       "italic",  "medium",   "narrow",   "oblique",
                                                       "regular", "semibold", "condensed"};

// Changes A to Z alone and leaves other bytes as they are, so UTF-8 names stay intact and the
// locale plays no part.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_style_word(std::string_view word) {
  const std::string lower = ascii_lower(word);
  return std::find(kStyleWords.begin(), kStyleWords.end(), lower) != kStyleWords.end();
}

}  // namespace

// Compares three bytes at a time with U+FFFD in UTF-8; a shorter tail can't match and gives false.
// Empty text gives true.
bool only_replacement_characters(std::string_view text) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (std::size_t pos = 0; pos < text.size(); pos += kReplacement.size()) {
    if (text.substr(pos, kReplacement.size()) != kReplacement) return false;
  }
  return true;
}

// Uses the advances, which make_fragment has already scaled, when they add up to more than zero.
// Otherwise it assumes half the font size per character: four characters at 12 pt give 24.
double derived_width(const TextFragment& fragment) {
  double sum = 0;
  for (double w : fragment.glyph_widths) sum += w;
  if (sum > 0) return sum;
  return static_cast<double>(convert::char_count(fragment.text)) * fragment.font_size * 0.5;
}

// Runs the full interpretation and drops the draw commands; a caller that needs both should take
// them from one extract_page_text call.
std::vector<TextFragment> extract_text_with_positions(const Document& doc, std::size_t page_index) {
  return extract_page_text(doc, page_index).fragments;
}

PageText extract_page_text(const Document& doc, std::size_t page_index) {
  const PageSource source = page_source(doc, page_index);
  if (!source.page) return {};
  PageText out{interpret(doc, source), {}};
  const auto fonts = page_font_map(doc, source.resources);
  const auto links = page_links(doc, *source.page);
  std::vector<TextFragment>& fragments = out.fragments;
  for (const DrawCommand& command : out.commands) {
    const DrawCommand::Text* text = command.text_if();
    // Text that decoded to nothing readable gives no fragment but stays in commands, so positions
    // in the two lists don't correspond.
    if (!text || text->text.empty() || only_replacement_characters(text->text)) continue;
    // Checked before adding, so a page may hold exactly the limit. One more fails the whole page
    // instead of returning part of its text.
    if (fragments.size() == kMaxFragmentsPerPage)
      throw PdfError::other(
          fmt::format("Page {} has more than {} text fragments", page_index + 1, kMaxFragmentsPerPage));
    fragments.push_back(make_fragment(*text, fonts, links));
  }
  return out;
}

DisplayList page_draw_commands(const Document& doc, std::size_t page_index) {
  const PageSource source = page_source(doc, page_index);
  if (!source.page) return {};
  return interpret(doc, source);
}

// "ABCDEF+Arial" gives "Arial". A name that is nothing but a prefix is returned whole, so a
// non-empty name never becomes empty. The result is a view into name.
std::string_view strip_subset_prefix(std::string_view name) {
  if (name.size() <= 7 || name[6] != '+') return name;
  for (std::size_t i = 0; i < 6; ++i) {
    if (name[i] < 'A' || name[i] > 'Z') return name;
  }
  return name.substr(7);
}

// Looks for the words anywhere in the name, ignoring ASCII case: "Arial-BoldItalicMT" gives both
// flags, and "Semibold" counts as bold.
std::pair<bool, bool> font_style_flags(std::string_view name) {
  const std::string lower = ascii_lower(name);
  const bool bold = lower.find("bold") != std::string::npos;
  const bool italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
  return {bold, italic};
}

// Tries the table first, then keeps the words before the first style word: "ABCDEF+Georgia-Bold"
// is split into "Georgia" and "Bold" and gives "Georgia".
std::string clean_font_name(std::string_view name) {
  const std::string_view stripped = strip_subset_prefix(name);
  for (const auto& [known, family] : kKnownFamilies) {
    if (known == stripped) return std::string(family);
  }
  std::string spaced(stripped);
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string family;
  for (std::string_view word : convert::split_white_space(spaced)) {
    if (is_style_word(word)) break;
    if (!family.empty()) family += ' ';
    family += word;
  }
  // A name that begins with a style word leaves no family, so "Black-Ops" comes back as it was,
  // without its subset prefix if it had one.
  return family.empty() ? std::string(stripped) : family;
}

}  // namespace quira::docx

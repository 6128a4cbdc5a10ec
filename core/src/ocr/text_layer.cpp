/*
 * Builds the text layer for recognized words and attaches it to a page. add_ocr_text_layer reads
 * the page's box and rotation, has ocr_layer_fragment produce the content, then makes the font
 * available in the page's resources and appends the fragment. The fragment groups words into
 * lines, which gives neighbours a common size and baseline, and stretches each word to its box.
 * The resource helpers pass a DictPlace around, a path that is looked up again for each access,
 * because the document changes between steps.
 */
#include "ocr/text_layer.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include <fmt/format.h>

#include "content/page_content.h"
#include "fonts/standard14.h"
#include "markup/watermark.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/page_info.h"
#include "pdf/text_string.h"
#include "render/page_render.h"

namespace quira::ocr {

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = read_utf8_char(text, pos);
    // Bytes that do not decode count as content, so such a word is kept and later shows as "?".
    // Empty text is blank.
    if (!c.value || !is_white_space(*c.value)) return false;
    pos += c.length;
  }
  return true;
}

bool before_in_reading_order(const OcrTextRegion& a, const OcrTextRegion& b) {
  // strong_order also ranks NaN, which plain < would not, so the sort gets a consistent order
  // whatever numbers the engine delivers.
  const auto by_y = std::strong_order(a.y, b.y);
  if (by_y != 0) return by_y > 0;  // top of the page first
  return std::strong_order(a.x, b.x) < 0;
}

bool left_of(const OcrTextRegion& a, const OcrTextRegion& b) { return std::strong_order(a.x, b.x) < 0; }

double median_height(const OcrLine& line) {
  std::vector<double> heights;
  heights.reserve(line.regions.size());
  for (const auto& word : line.regions) heights.push_back(word.height);
  std::sort(heights.begin(), heights.end());
  // With an even count this is the upper of the two middle values: heights 10 and 12 give 12. The
  // line must have at least one word, which holds because lines are created with one.
  return heights[heights.size() / 2];
}

bool joins_line(const OcrLine& line, const OcrTextRegion& word) {
  const double m = median_height(line);
  // The ratio is taken both ways, so a much smaller word is refused like a much larger one:
  // against a median of 10, 17 passes and 18 does not. The negated test also refuses NaN, which
  // two zero heights produce.
  if (!(std::max(word.height / m, m / word.height) < 1.8)) return false;
  const double overlap =
      std::min(line.y + line.height, word.y + word.height) - std::max(line.y, word.y);
  // A line from 100 to 110 and a word from 104 to 116 overlap by 6, more than half of the smaller
  // height 10, so they join.
  return overlap > 0.5 * std::min(line.height, word.height);
}

void add_to_line(OcrLine& line, const OcrTextRegion& word) {
  // Right and top edges are taken before x and y move, since they depend on the old values. A line
  // at x 50, width 30, joined by a word at x 40, width 5, keeps its right edge at 80 and becomes
  // 40 wide.
  const double right = std::max(line.x + line.width, word.x + word.width);
  const double top = std::max(line.y + line.height, word.y + word.height);
  line.x = std::min(line.x, word.x);
  line.y = std::min(line.y, word.y);
  line.width = right - line.x;
  line.height = top - line.y;
  line.regions.push_back(word);
}

// The one byte of WinAnsi text a character becomes ("?" where none).
std::string_view replacement(char32_t c, char& single) {
  // The view returned points to a literal or to the caller's `single`, so it must be used while
  // that variable is alive.
  switch (c) {
    case 0x2013: case 0x2014: case 0x2212: return "-";
    case 0x2018: case 0x2019: case 0x02BC: return "'";
    case 0x201C: case 0x201D: return "\"";
    case 0x2022: case 0x25CF: case 0x00B7: return "*";
    case 0x2026: return "...";
    case 0x00A0: return " ";
    default: break;
  }
  // In these two ranges the code point equals the WinAnsi byte. From 0x80 to 0x9F the two differ,
  // so those fall through to "?".
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    single = static_cast<char>(c);
    return {&single, 1};
  }
  return "?";
}

// Never writes "nan" or "inf" into content: an engine's non-finite number counts as 0.
double finite(double v) { return std::isfinite(v) ? v : 0.0; }

// The sum is in thousandths of the font size. Bytes outside 32 to 126 count with one flat width,
// so it is an estimate for accented text.
double helvetica_width(std::string_view winansi_text) {
  unsigned long sum = 0;
  for (unsigned char byte : winansi_text)
    sum += (byte >= 32 && byte <= 126) ? fonts::HELVETICA.code_width(byte) : 556;
  return static_cast<double>(sum);
}

double horizontal_scaling(const OcrTextRegion& word, std::string_view text, double font_size) {
  const double text_width = helvetica_width(text) / 1000.0 * font_size;
  // Guards the division below against a zero or tiny width; 100 means unscaled.
  if (!(text_width > 0.1)) return 100.0;
  // "123" measures 3 * 556 = 1668 units, or 16.68 points at size 10. A box 20 points wide gives
  // 119.9 percent; one 100 wide would give 599.5 and is held at 300.
  const double z = finite(word.width) / text_width * 100.0;
  return std::clamp(z, 35.0, 300.0);
}

std::string frame_matrix(double x0, double y0, double w, double h, long long r) {
  // Words are placed as the page is seen after rotation, and the matrix carries them back to
  // unrotated page space. On a 612 by 792 page at the origin turned by 90, the point (0, 0) goes
  // to (612, 0), the corner that shows at the lower left.
  switch (r) {
    case 90: return fmt::format("0 1 -1 0 {:.4f} {:.4f} cm\n", x0 + w, y0);
    case 180: return fmt::format("-1 0 0 -1 {:.4f} {:.4f} cm\n", x0 + w, y0 + h);
    case 270: return fmt::format("0 -1 1 0 {:.4f} {:.4f} cm\n", x0, y0 + h);
    default: return fmt::format("1 0 0 1 {:.4f} {:.4f} cm\n", x0, y0);
  }
}

// Where a dictionary of the page's resources lives: an object of the table,
// then the keys of direct dictionaries nested in it.
struct DictPlace {
  ObjectId owner;
  std::vector<std::string> keys;
};

// Nothing is checked on the way: the owner must exist and each key must hold a direct dictionary,
// as the places made by writable_entry do. Don't keep the reference across a change to the
// document; ask again with the place.
Dictionary& dict_at(Document& doc, const DictPlace& place) {
  Dictionary* dict = doc.get_object_mut(place.owner)->dict_if();
  for (const auto& key : place.keys) dict = dict->get_mut(key)->dict_if();
  return *dict;
}

// The dictionary the entry `key` of `place` stands for, made writable: a
// direct dictionary in place, a referenced one where it is stored, else
// `fallback` put in the entry as a direct dictionary.
DictPlace writable_entry(Document& doc, const DictPlace& place, std::string_view key, Dictionary fallback) {
  const PdfObject* value = dict_at(doc, place).get(key);
  if (value && value->reference_if()) {
    const ObjectId id = *value->reference_if();
    const PdfObject* target = doc.get_object(id);
    // The path starts afresh at the stored object, so an edit there shows wherever else that
    // object is referenced.
    if (target && target->is_dict()) return {id, {}};
  }
  // A reference that did not lead to a dictionary also ends up here and is replaced.
  if (!value || !value->is_dict()) dict_at(doc, place).set(key, PdfObject::dict(std::move(fallback)));
  DictPlace nested = place;
  nested.keys.emplace_back(key);
  return nested;
}

bool is_winansi_helvetica(const Document& doc, const PdfObject* font) {
  if (!font) return false;
  const PdfObject& resolved = doc.resolve(*font);
  const Dictionary* dict = resolved.dict_if();
  if (!dict) return false;
  const PdfObject* encoding = dict->get("Encoding");
  return encoding && doc.resolve(*encoding).is_name("WinAnsiEncoding");
}

// The inherited resources copied into the page, so that adding /Font hides
// nothing the page draws with.
Dictionary inherited_resources(const Document& doc, const PdfObject& page) {
  const std::optional<PdfObject> found = renderer::page_resources(doc, page);
  if (!found) return {};
  const Dictionary* dict = doc.resolve(*found).dict_if();
  return dict ? *dict : Dictionary{};
}

void add_font_resource(Document& doc, ObjectId page) {
  const DictPlace page_place{page, {}};
  const PdfObject* own = doc.get_object(page)->get("Resources");
  // Decided before writable_entry creates the entry; afterwards the page would have its own
  // resources and the inherited ones would no longer be looked up.
  Dictionary fallback = own ? Dictionary{} : inherited_resources(doc, *doc.get_object(page));
  const DictPlace resources = writable_entry(doc, page_place, "Resources", std::move(fallback));
  const DictPlace fonts = writable_entry(doc, resources, "Font", Dictionary{});
  // Reusing the font keeps a second run on the same page from adding another font object.
  if (is_winansi_helvetica(doc, dict_at(doc, fonts).get(kOcrFontName))) return;
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")},
                                                        {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
  dict_at(doc, fonts).set(kOcrFontName, PdfObject::reference(font));
}

}  // namespace

std::vector<OcrLine> group_regions_into_lines(const std::vector<OcrTextRegion>& regions) {
  std::vector<OcrTextRegion> words;
  for (const auto& region : regions)
    if (!is_blank(region.text)) words.push_back(region);
  std::stable_sort(words.begin(), words.end(), before_in_reading_order);

  std::vector<OcrLine> lines;
  for (const auto& word : words) {
    // The first line that accepts the word gets it. Each join changes that line's extent and
    // median, so the sorted order of the words affects the result.
    auto line = std::find_if(lines.begin(), lines.end(), [&](const OcrLine& l) { return joins_line(l, word); });
    if (line != lines.end()) {
      add_to_line(*line, word);
    } else {
      lines.push_back({{word}, word.x, word.y, word.width, word.height});
    }
  }
  // Words joined in order of y, so they still have to be put left to right.
  for (auto& line : lines) std::stable_sort(line.regions.begin(), line.regions.end(), left_of);
  return lines;
}

std::string sanitize_ocr_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = read_utf8_char(text, pos);
    pos += c.length;
    char single = 0;
    out += c.value ? replacement(*c.value, single) : "?";
  }
  // What is left of White_Space after the table is ASCII.
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  // Trimming follows replacement, so a no-break space at either end, by now a plain space, goes
  // too.
  const auto first = out.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(kBlank) - first + 1);
}

std::string ocr_layer_fragment(const std::vector<OcrTextRegion>& regions, double x0, double y0, double x1,
                               double y1, long long rotation) {
  const double w = std::fabs(x1 - x0);
  const double h = std::fabs(y1 - y0);
  long long r = rotation % 360;
  // The remainder keeps the sign in C++: -90 stays -90 and becomes 270 here.
  if (r < 0) r += 360;

  std::string out = "q\n" + frame_matrix(x0, y0, w, h, r) + "BT\n3 Tr\n";
  for (const OcrLine& line : group_regions_into_lines(regions)) {
    const double size = std::max(finite(line.height) * 0.92, 1.0);
    const double baseline = finite(line.y) + finite(line.height) * 0.2;
    out += fmt::format("/{} {:.2f} Tf\n", kOcrFontName, size);
    for (const OcrTextRegion& word : line.regions) {
      const std::string text = sanitize_ocr_text(word.text);
      if (text.empty()) continue;
      // Tm sets an absolute position, so a word does not depend on how far the previous one
      // advanced.
      out += fmt::format("{:.1f} Tz\n1 0 0 1 {:.2f} {:.2f} Tm\n({}) Tj\n", horizontal_scaling(word, text, size),
                         finite(word.x), baseline, watermark::escape_pdf_string(text));
    }
  }
  out += "100 Tz\nET\nQ\n";
  return out;
}

void add_ocr_text_layer(Document& doc, std::size_t page_index, const std::vector<OcrTextRegion>& regions) {
  const ObjectId page = doc.page_id(page_index);
  const PdfObject* page_object = doc.get_object(page);
  if (!page_object || !page_object->is_dict()) throw PdfError::object_not_found(page);
  const page::PageInfo info = page::PageInfo::from_page_object(*page_object, doc);
  const page::Box box = info.crop_box.value_or(info.media_box);
  // The fragment is finished before the first edit, so an exception while building it leaves the
  // document as it was.
  const std::string fragment = ocr_layer_fragment(regions, box[0], box[1], box[2], box[3], info.rotation);

  add_font_resource(doc, page);
  content::append_to_page_contents(doc, page, as_bytes(fragment));
}

}  // namespace quira::ocr

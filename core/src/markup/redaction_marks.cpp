/*
 * Stores redaction marks as Redact annotations in a page's Annots and reads them back as areas.
 * Adding writes the rectangle, the fill colour and, for an overlay, its text with a DA string;
 * collecting finds such annotations again, and areas_from_annot rebuilds rectangles, colours and
 * text from each dictionary. Reading is forgiving: a missing or malformed entry gets a default, so
 * a mark made elsewhere still gives at least one area. Adding is strict and throws when the page
 * cannot list the mark.
 */
#include "markup/redaction_marks.h"

#include <cmath>
#include <cstdlib>

#include "markup/path_geometry.h"
#include "pdf/text_string.h"

namespace quira::redaction {

namespace {

double number_or_zero(const PdfObject& v) { return v.number_if().value_or(0); }

// The min of two values where a NaN on one side yields the other.
double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
double max_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The whole token has to be a number: "12pt" gives none, not 12.
std::optional<double> parse_float(const std::string& token) {
  if (token.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  if (end != token.c_str() + token.size()) return std::nullopt;
  return v;
}

// The size stands right before Tf and the three colour values right before rg, which is where the
// two DA readers below look for them.
std::string fmt_da(const Area& area) {
  const Rgb& c = area.overlay_color;
  return "/Helv " + fmt_num(area.overlay_font_size) + " Tf " + fmt_num(c[0]) + " " + fmt_num(c[1]) + " " +
         fmt_num(c[2]) + " rg";
}

// The pointer must lead to at least n values.
PdfObject reals(const double* values, std::size_t n) {
  PdfObject::Array items;
  for (std::size_t k = 0; k < n; ++k) items.push_back(PdfObject::real(values[k]));
  return PdfObject::array(std::move(items));
}

// The Annots array of a page, direct or referenced; null when none.
PdfObject::Array* annots_of(Document& doc, ObjectId page) {
  PdfObject* node = doc.get_object_mut(page);
  PdfObject* annots = node && node->dict_if() ? node->get_mut("Annots") : nullptr;
  // A referenced array is edited in its own object, so the page's entry stays a reference.
  if (annots && annots->reference_if()) annots = doc.get_object_mut(*annots->reference_if());
  return annots ? annots->array_if() : nullptr;
}

}  // namespace

ObjectId page_id_at(const Document& doc, std::size_t page_index) { return doc.page_id(page_index); }

// The page is looked up first, so a bad index fails before an object is added. The rectangle is
// stored as given and put in order only on reading. No QuadPoints are written, so a mark made here
// reads back as a single area.
ObjectId add_redaction_annotation(Document& doc, std::size_t page_index, const Area& area) {
  const ObjectId page = page_id_at(doc, page_index);
  Dictionary mark{{"Type", PdfObject::name("Annot")}, {"Subtype", PdfObject::name("Redact")},
                  {"F", PdfObject::integer(4)},       {"IC", reals(area.fill.data(), 3)},
                  {"P", PdfObject::reference(page)},  {"Rect", reals(area.rect.data(), 4)}};
  // Size and colour are stored only along with a text; without one they read back as the defaults,
  // 12 and white.
  if (area.overlay_text) {
    mark.set("OverlayText", PdfObject::string(text::encode_pdf_text(*area.overlay_text)));
    mark.set("DA", PdfObject::string(fmt_da(area)));
  }
  const ObjectId id = doc.add_object(PdfObject::dict(std::move(mark)));
  // Fetched after add_object, so that no pointer into the document is held while an object is
  // added.
  PdfObject* node = doc.get_object_mut(page);
  // A page without Annots gets a new array; an existing one, direct or referenced, is extended.
  if (node && node->dict_if() && !node->get("Annots")) {
    node->dict_if()->set("Annots", PdfObject::array({PdfObject::reference(id)}));
  } else if (PdfObject::Array* annots = annots_of(doc, page)) {
    annots->push_back(PdfObject::reference(id));
  } else {
    // A mark the page does not list is never applied: refused, not dropped.
    doc.remove_object(id);
    throw PdfError::invalid_structure("The annotations of page " + std::to_string(page_index + 1) +
                                      " are not an array");
  }
  return id;
}

// Only annotations listed by reference count, since a mark is later detached and removed by its
// id; a dictionary written directly into the array is passed over. A page whose Annots is missing
// or not an array has no marks, while a missing page object throws.
std::vector<Mark> collect_redaction_annotations(const Document& doc, ObjectId page) {
  const PdfObject* node = doc.get_object(page);
  if (!node) throw PdfError::object_not_found(page);
  const PdfObject* annots = node->dict_if() ? node->get("Annots") : nullptr;
  const PdfObject::Array* items = annots ? doc.resolve(*annots).array_if() : nullptr;
  std::vector<Mark> marks;
  if (!items) return marks;
  for (const PdfObject& item : *items) {
    const auto id = item.reference_if();
    const PdfObject* annot = id ? doc.get_object(*id) : nullptr;
    const Dictionary* dict = annot ? annot->dict_if() : nullptr;
    const PdfObject* subtype = dict ? dict->get("Subtype") : nullptr;
    if (subtype && subtype->is_name("Redact")) marks.emplace_back(*id, *dict);
  }
  return marks;
}

std::uint64_t pending_redaction_total(const Document& doc) {
  std::uint64_t total = 0;
  for (ObjectId page : doc.collect_page_refs()) {
    // A page that cannot be read adds nothing, so that the other pages are still counted.
    try {
      total += collect_redaction_annotations(doc, page).size();
    } catch (const PdfError&) {
    }
  }
  return total;
}

// Fewer than three components give black, and a component that is not a number counts as 0.
Rgb fill_color_from_annot(const Dictionary& mark) {
  const PdfObject* ic = mark.get("IC");
  const PdfObject::Array* items = ic ? ic->array_if() : nullptr;
  if (!items || items->size() < 3) return {0, 0, 0};
  return {number_or_zero((*items)[0]), number_or_zero((*items)[1]), number_or_zero((*items)[2])};
}

// Splits at white space alone, so "/Helv 12 Tf" gives "/Helv", "12" and "Tf". A missing DA, or one
// that is not a string, gives no tokens, and both readers then fall back to their defaults.
std::vector<std::string> overlay_da_tokens(const Dictionary& mark) {
  const PdfObject* da = mark.get("DA");
  const std::string* bytes = da ? da->string_if() : nullptr;
  std::vector<std::string> tokens;
  if (!bytes) return tokens;
  const std::string text = utf8_lossy(*bytes);
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A string that was moved from has no specified content, so it is cleared before the next
      // token.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

// The first Tf decides, even if a later one has a usable size. "/Helv 0 Tf" gives 12, because only
// a size above zero is taken.
double overlay_font_size_from_annot(const Dictionary& mark) {
  const auto tokens = overlay_da_tokens(mark);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != "Tf") continue;
    if (i == 0) return 12;
    const auto v = parse_float(tokens[i - 1]);
    return v && *v > 0 ? *v : 12;
  }
  return 12;
}

// Takes the three tokens before the first rg: "1 0 0 rg" is red. If one is missing or not a
// number, the whole colour is white, never a mix of read and default values.
Rgb overlay_color_from_annot(const Dictionary& mark) {
  const auto tokens = overlay_da_tokens(mark);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != "rg") continue;
    if (i < 3) return {1, 1, 1};
    Rgb c;
    for (int k = 0; k < 3; ++k) {
      const auto v = parse_float(tokens[i - 3 + k]);
      if (!v) return {1, 1, 1};
      c[k] = *v;
    }
    return c;
  }
  return {1, 1, 1};
}

// Opposite corners may come in either order: 300, 220, 100, 200 gives 100, 200, 300, 220. Entries
// missing from a short array count as 0, and without an array the rectangle is all zeros.
Rect rect_from_annot(const Dictionary& annot) {
  const PdfObject* rect = annot.get("Rect");
  const PdfObject::Array* items = rect ? rect->array_if() : nullptr;
  if (!items) return {0, 0, 0, 0};
  double e[4];
  for (std::size_t k = 0; k < 4; ++k) e[k] = k < items->size() ? number_or_zero((*items)[k]) : 0;
  return {min_of(e[0], e[2]), min_of(e[1], e[3]), max_of(e[0], e[2]), max_of(e[1], e[3])};
}

// Gives one area per quad, each with the mark's own fill, text, size and colour, so an overlay
// text is repeated in each piece.
std::vector<Area> areas_from_annot(const Dictionary& mark) {
  Area area;
  area.rect = rect_from_annot(mark);
  area.fill = fill_color_from_annot(mark);
  area.overlay_font_size = overlay_font_size_from_annot(mark);
  area.overlay_color = overlay_color_from_annot(mark);
  const PdfObject* overlay = mark.get("OverlayText");
  if (const std::string* s = overlay ? overlay->string_if() : nullptr)
    area.overlay_text = text::decode_pdf_text(*s);
  const PdfObject* quads = mark.get("QuadPoints");
  const PdfObject::Array* q = quads ? quads->array_if() : nullptr;
  // A quad is four corners of two numbers each: 16 numbers make two quads, and with 20 the last
  // four are ignored.
  const std::size_t count = q ? q->size() / 8 : 0;
  // With no complete quad, or more than the limit, the mark's Rect stands as the only area.
  if (count == 0 || count > kMaxQuadsPerMark) return {area};
  std::vector<Area> areas;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<Point> corners;
    for (std::size_t k = 0; k < 4; ++k)
      corners.push_back({number_or_zero((*q)[i * 8 + k * 2]), number_or_zero((*q)[i * 8 + k * 2 + 1])});
    Area piece = area;
    // The upright box around the four corners is used, so their order does not matter and a
    // slanted quad covers its full bounds. If there are no bounds, the mark's Rect takes their
    // place.
    piece.rect = bounds_of(corners).value_or(area.rect);
    areas.push_back(std::move(piece));
  }
  return areas;
}

}  // namespace quira::redaction

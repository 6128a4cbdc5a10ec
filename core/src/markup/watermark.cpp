/*
 * Builds a short run of content operators that paints one line of text, and appends it to each
 * chosen page after entering the graphics state and font it names into that page's resources. The
 * fragment refers to those resources only by name, so the names written and the names registered
 * have to agree. Fallback faces, needed when the font cannot encode some character, are held for
 * the whole call and shared by the pages marked.
 */
#include "markup/watermark.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "content/fallback_text.h"
#include "content/page_content.h"
#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "fonts/unicode_text.h"
#include "markup/fixed_decimals.h"
#include "text_edit/codecs.h"

namespace quira::watermark {

namespace {

using markup::fixed_decimals;

constexpr content::ResourceErrorTexts kResourceErrors{
    "The watermarked page is not a dictionary",
    "The watermarked page's /Resources does not refer to a dictionary",
    "The watermarked page's /Resources is not a dictionary",
    "The watermarked page's resource entry does not refer to a dictionary",
    "The watermarked page's resource entry is not a dictionary",
};

// The standard font of that base name; any other name is shown through
// WinAnsiEncoding as Helvetica is.
content::StandardFont standard_font_for(std::string_view base_font) {
  // The match is exact. Falling back to Helvetica settles only how the text is encoded;
  // ensure_page_font still writes the requested name as BaseFont.
  for (content::StandardFont font : content::kStandardFonts)
    if (content::base_font_name(font) == base_font) return font;
  return content::StandardFont::Helvetica;
}

// Which of `count` pages the choice selects.
std::vector<bool> selection(const WatermarkPages& pages, std::size_t count) {
  std::vector<bool> chosen(count, false);
  // The operators are const yet fill the vector, because the member is a reference to it.
  struct Visitor {
    std::vector<bool>& chosen;
    void operator()(const AllPages&) const { chosen.assign(chosen.size(), true); }
    // Indices count from zero. One past the last page is ignored, and a repeated one sets the same
    // flag again, so the page is marked once.
    void operator()(const CustomPages& p) const {
      for (std::size_t i : p.indices)
        if (i < chosen.size()) chosen[i] = true;
    }
    void operator()(const EvenPages&) const {
      for (std::size_t i = 1; i < chosen.size(); i += 2) chosen[i] = true;
    }
    void operator()(const OddPages&) const {
      for (std::size_t i = 0; i < chosen.size(); i += 2) chosen[i] = true;
    }
    // Both ends are included: of 5 pages, first 3 and last 9 choose indices 3 and 4. A first above
    // last chooses nothing.
    void operator()(const PageRange& p) const {
      for (std::size_t i = p.first; i <= p.last && i < chosen.size(); ++i) chosen[i] = true;
    }
  };
  std::visit(Visitor{chosen}, pages);
  return chosen;
}

// The page's object number keeps names apart between pages: object 12 gives GS_WM_12.
std::string gs_name_for(ObjectId page) { return "GS_WM_" + std::to_string(page.id); }

// The page's own resource slot of one kind, inherited resources pushed down.
content::ResourceSlot own_slot(Document& doc, ObjectId page, std::string_view kind) {
  // This has to precede the lookup, so that a later insert lands in the page's own resources and
  // not in a dictionary other pages inherit.
  content::ensure_own_resources(doc, page);
  return content::locate_resource_slot(doc, page, kind, kResourceErrors);
}

// The font object each face's resource names on the page.
std::vector<PdfObject> face_fonts_of(Document& doc, ObjectId page, const std::vector<content::FallbackFace>& faces) {
  const Dictionary* fonts = content::slot_dictionary(doc, own_slot(doc, page, "Font"), "Font");
  std::vector<PdfObject> out;
  for (const content::FallbackFace& face : faces) {
    const PdfObject* font = fonts ? fonts->get(face.resource_name) : nullptr;
    // Failing here keeps one font per face, which on_page relies on when it walks both lists with
    // one index.
    if (!font) throw PdfError::other("the embedded fallback font is missing from the page's resources");
    out.push_back(*font);
  }
  return out;
}

// The faces are found and cut once, on the first page marked; every later
// page names the same fonts under the same names.
class FallbackFonts {
 public:
  // The characters, font and search count only on the first call, so every call on one object must
  // pass the same ones. The returned reference lives as long as this object.
  const std::vector<content::FallbackFace>& on_page(Document& doc, std::size_t index, ObjectId page,
                                                    const std::u32string& chars, content::StandardFont font,
                                                    const content::FallbackSearch& search) {
    if (!faces_) {
      faces_ = content::embed_fallback_faces(doc, index, chars, font, search);
      // Reads back the fonts just entered on this page, so that later pages can be given the same
      // ones.
      fonts_ = face_fonts_of(doc, page, *faces_);
      return *faces_;
    }
    const content::ResourceSlot slot = own_slot(doc, page, "Font");
    for (std::size_t i = 0; i < faces_->size(); ++i)
      content::insert_resource(doc, slot, "Font", (*faces_)[i].resource_name, fonts_[i]);
    return *faces_;
  }

 private:
  // Unset means that nothing has been embedded yet, which an empty list could not tell apart.
  std::optional<std::vector<content::FallbackFace>> faces_;
  std::vector<PdfObject> fonts_;
};

}  // namespace

PageDimensions get_page_dimensions(const Document& doc, ObjectId page) {
  const PdfObject* object = doc.get_object(page);
  if (!object) throw PdfError::object_not_found(page);
  const page::PageInfo info = page::PageInfo::from_page_object(*object, doc);
  const page::Box& box = info.media_box;
  // A box may name any two opposite corners: 612 792 0 0 still gives 0 0 as the lower left.
  return {std::min(box[0], box[2]), std::min(box[1], box[3]), info.width, info.height};
}

void ensure_page_extgstate(Document& doc, ObjectId page, std::string_view name, double opacity) {
  const content::ResourceSlot slot = own_slot(doc, page, "ExtGState");
  // CA acts on strokes and ca on fills; outlined text uses both, so they get the same value.
  const ObjectId gs = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("ExtGState")},
                                                      {"CA", PdfObject::real(opacity)},
                                                      {"ca", PdfObject::real(opacity)}}));
  content::insert_resource(doc, slot, "ExtGState", name, PdfObject::reference(gs));
}

std::string ensure_page_font(Document& doc, ObjectId page, std::string_view base_font) {
  const content::ResourceSlot slot = own_slot(doc, page, "Font");
  const Dictionary* fonts = content::slot_dictionary(doc, slot, "Font");
  if (fonts && fonts->contains(kWatermarkFont)) return std::string(kWatermarkFont);
  Dictionary font{{"Type", PdfObject::name("Font")},
                  {"Subtype", PdfObject::name("Type1")},
                  {"BaseFont", PdfObject::name(std::string(base_font))}};
  // The text is written in this encoding (a symbolic font keeps its own).
  const content::StandardFont standard = standard_font_for(base_font);
  if (!content::is_symbolic(standard)) font.set("Encoding", PdfObject::name("WinAnsiEncoding"));
  const ObjectId id = doc.add_object(PdfObject::dict(std::move(font)));
  content::insert_resource(doc, slot, "Font", kWatermarkFont, PdfObject::reference(id));
  return std::string(kWatermarkFont);
}

std::string watermark_fragment(const TextWatermark& mark, std::string_view gs_name,
                               const PageDimensions& page, const std::vector<content::FallbackFace>& faces) {
  const content::StandardFont font = standard_font_for(mark.font_name);
  // A single character outside the font's encoding sends the whole line through
  // show_with_fallback, and the codes stay empty.
  const bool beyond = !content::chars_beyond(font, mark.text).empty();
  const std::string codes = beyond ? std::string() : content::encode_for_font(font, mark.text);
  const double chars = static_cast<double>(beyond ? fonts::utf8_to_scalars(mark.text).size() : codes.size());
  // The width is an estimate of half the font size per character: 9 characters at size 60 give
  // 270. On a 612 wide page at the origin, x is then 171 when centred and 292 at the right.
  const double text_width = chars * mark.font_size * 0.5;
  const double x = page.x + (mark.h_align == 0   ? 50.0
                             : mark.h_align == 1 ? (page.width - text_width) * 0.5
                                                 : page.width - text_width - 50);
  // This is the baseline. On a 792 high page at size 60 it is 396 in the middle, 50 at the bottom
  // and 682 at the top.
  const double y = page.y + (mark.v_align == 1   ? page.height * 0.5
                             : mark.v_align == 2 ? 50.0
                                                 : page.height - mark.font_size - 50);
  // The turn is about the start of the line, since the origin goes into the same matrix. At 45
  // degrees the matrix begins 0.7071 0.7071 -0.7071 0.7071. The Td is then left out, as it would
  // add the origin a second time.
  const double angle = mark.rotation * std::numbers::pi / 180.0;
  const double c = std::cos(angle), s = std::sin(angle);
  const std::string colour = fixed_decimals(mark.color[0], 3) + " " + fixed_decimals(mark.color[1], 3) + " " +
                             fixed_decimals(mark.color[2], 3);
  const std::string origin = fixed_decimals(x, 2) + " " + fixed_decimals(y, 2);

  std::string out = "q\n/" + std::string(gs_name) + " gs\n" + colour + " rg\n" + colour + " RG\n";
  if (mark.rotation != 0)
    out += fixed_decimals(c, 4) + " " + fixed_decimals(s, 4) + " " + fixed_decimals(-s, 4) + " " +
           fixed_decimals(c, 4) + " " + origin + " cm\n";
  out += "BT\n/" + std::string(kWatermarkFont) + " " + content::format_number(mark.font_size) + " Tf\n";
  if (mark.rotation == 0) out += origin + " Td\n";
  // Mode 2 fills and then strokes the glyphs, which is why the colour is set with RG as well as
  // rg.
  if (mark.outline) out += "2 Tr 1 w\n";
  if (beyond)
    out += content::show_with_fallback(mark.text, font, kWatermarkFont, content::format_number(mark.font_size), faces);
  else
    out += "(" + escape_pdf_string(codes) + ") Tj\n";
  out += "ET\nQ\n";
  return out;
}

void add_text_watermark(Document& doc, const TextWatermark& mark, const WatermarkPages& pages) {
  const std::vector<ObjectId> page_ids = doc.collect_page_refs();
  const content::StandardFont font = standard_font_for(mark.font_name);
  // Not empty when some character needs a fallback face. The check below encodes only for the
  // error it may raise and drops the result; well-formed text with such characters skips it.
  const std::u32string beyond = content::chars_beyond(font, mark.text);
  // Text that is not UTF-8 fails here, before any page changes.
  if (beyond.empty() || fonts::scalars_to_utf8(fonts::utf8_to_scalars(mark.text)) != mark.text)
    content::encode_for_font(font, mark.text);
  const std::vector<bool> chosen = selection(pages, page_ids.size());
  FallbackFonts fallback;
  const std::vector<content::FallbackFace> none;
  for (std::size_t i = 0; i < page_ids.size(); ++i) {
    if (!chosen[i]) continue;
    const ObjectId page = page_ids[i];
    const std::string gs_name = gs_name_for(page);
    // Built first, so that a number without a PDF form leaves the page alone.
    watermark_fragment(mark, gs_name, get_page_dimensions(doc, page));
    // Embedding faces already changes the page, so it has to follow the trial build, which ran
    // without them.
    const std::vector<content::FallbackFace>& faces =
        beyond.empty() ? none : fallback.on_page(doc, i, page, beyond, font, mark.fallback);
    const std::string fragment = watermark_fragment(mark, gs_name, get_page_dimensions(doc, page), faces);
    // Resources go in before the content, so a failure in between leaves unused entries and not
    // operators naming something the page lacks.
    ensure_page_extgstate(doc, page, gs_name, mark.opacity);
    ensure_page_font(doc, page, mark.font_name);
    content::append_to_page_contents(doc, page, as_bytes(fragment));
  }
}

std::string escape_pdf_string(std::string_view text) { return text_edit::pdf_escape_string(text); }

}  // namespace quira::watermark

#include "text_edit/edit_fonts.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "content/stamp_common.h"
#include "fonts/font_widths.h"
#include "fonts/standard14.h"
#include "pdf/error.h"

namespace quira::text_edit {

namespace {

using Candidates = std::vector<std::string_view>;

// The order is the preference, since first_found takes the first name that loads. It must stay
// defined above kCandidates, which copies it while being initialized: objects of one source file
// are built in the order they are defined.
const Candidates kSansRegular = {"arial.ttf",      "segoeui.ttf",
                                 "calibri.ttf",    "tahoma.ttf",
                                 "DejaVuSans.ttf", "LiberationSans-Regular.ttf",
                                 "NotoSans-Regular.ttf", "FreeSans.ttf"};

// By family (sans, serif, monospace), then bold and italic (regular,
// italic, bold, bold italic).
const std::array<std::array<Candidates, 4>, 3> kCandidates{{
    {{kSansRegular,
      {"ariali.ttf", "seguili.ttf", "calibrii.ttf", "tahoma.ttf", "DejaVuSans-Oblique.ttf",
       "LiberationSans-Italic.ttf", "NotoSans-Italic.ttf"},
      {"arialbd.ttf", "seguisb.ttf", "calibrib.ttf", "tahomabd.ttf", "DejaVuSans-Bold.ttf",
       "LiberationSans-Bold.ttf", "NotoSans-Bold.ttf"},
      {"arialbi.ttf", "seguibli.ttf", "calibriz.ttf", "tahomabd.ttf", "DejaVuSans-BoldOblique.ttf",
       "LiberationSans-BoldItalic.ttf", "NotoSans-BoldItalic.ttf"}}},
    {{{"times.ttf", "cambria.ttc", "georgia.ttf", "DejaVuSerif.ttf", "LiberationSerif-Regular.ttf",
       "NotoSerif-Regular.ttf"},
      {"timesi.ttf", "cambriai.ttf", "georgiai.ttf", "DejaVuSerif-Italic.ttf", "LiberationSerif-Italic.ttf",
       "NotoSerif-Italic.ttf"},
      {"timesbd.ttf", "cambriab.ttf", "georgiab.ttf", "DejaVuSerif-Bold.ttf", "LiberationSerif-Bold.ttf",
       "NotoSerif-Bold.ttf"},
      {"timesbi.ttf", "cambriaz.ttf", "georgiaz.ttf", "DejaVuSerif-BoldItalic.ttf",
       "LiberationSerif-BoldItalic.ttf", "NotoSerif-BoldItalic.ttf"}}},
    {{{"cour.ttf", "consola.ttf", "DejaVuSansMono.ttf", "LiberationMono-Regular.ttf"},
      {"couri.ttf", "consolai.ttf", "cour.ttf", "DejaVuSansMono-Oblique.ttf", "LiberationMono-Italic.ttf"},
      {"courbd.ttf", "consolab.ttf", "cour.ttf", "DejaVuSansMono-Bold.ttf", "LiberationMono-Bold.ttf"},
      {"courbi.ttf", "consolaz.ttf", "cour.ttf", "DejaVuSansMono-BoldOblique.ttf", "LiberationMono-BoldItalic.ttf"}}},
}};

// Monospace outranks serif when both are set. Bold counts 2 and italic 1, which ties this sum to
// the order of the rows: serif, bold and italic give family 1 and entry 3, the list that starts
// with timesbi.ttf.
const Candidates& candidates_for(const fonts::FontStyleHint& style) {
  const std::size_t family = style.monospace ? 2 : style.serif ? 1 : 0;
  return kCandidates[family][(style.bold ? 2 : 0) + (style.italic ? 1 : 0)];
}

// A name is tried with the whole folder list before the next name gets its turn, so the order of
// names outranks the order of folders.
std::optional<Bytes> first_found(const Candidates& names, const std::vector<std::string>& dirs) {
  for (std::string_view name : names)
    if (auto bytes = fonts::load_font_from_dirs(name, dirs)) return bytes;
  return std::nullopt;
}

// Reads the first four bytes as the big-endian version of a font file. 00 01 00 00 gives
// 0x00010000 and passes; "OTTO" (CFF outlines) and "ttcf" (a collection) do not. The size test
// must come first, as shorter data has no fourth byte.
bool has_truetype_outlines(const Bytes& program) {
  if (program.size() < 4) return false;
  const std::uint32_t version = (std::uint32_t{program[0]} << 24) | (std::uint32_t{program[1]} << 16) |
                                (std::uint32_t{program[2]} << 8) | program[3];
  return version == 0x00010000 || version == 0x74727565;  // "true"
}

bool is_form(const PdfObject& object) {
  const PdfObject* subtype = object.get("Subtype");
  return object.is_stream() && subtype && subtype->is_name("Form");
}

// The owner's own /Resources, made from what it inherits when it has none.
void ensure_own_resources_of(Document& doc, ObjectId owner, const std::optional<PdfObject>& invoker_resources) {
  const PdfObject* object = doc.get_object(owner);
  if (!object) throw PdfError::object_not_found(owner);
  // A page can inherit /Resources from its parents, which the shared helper deals with. A form has
  // no parent to ask, so what it inherits has to come from its invoker.
  if (!is_form(*object)) {
    content::ensure_own_resources(doc, owner);
    return;
  }
  // An entry of any kind counts as the form's own, even an unusable one; the slot lookup that
  // follows judges it.
  if (object->get("Resources")) return;
  // The dictionary behind the invoker's entry is copied, not the reference to it, so the form gets
  // a /Resources separate from its invoker's. With no invoker resources, or none that resolve to a
  // dictionary, the form gets an empty one.
  const Dictionary* inherited = invoker_resources ? doc.resolve(*invoker_resources).dict_if() : nullptr;
  doc.get_object_mut(owner)->dict_if()->set("Resources", PdfObject::dict(inherited ? *inherited : Dictionary{}));
}

// "ABCDEF+CMR10" becomes "cmr10": a plus sign at index 6 ends a subset tag. The size test keeps at
// least one character after the cut. Only A to Z are lowered, whatever the locale.
std::string lower_name_without_tag(std::string_view name) {
  if (name.size() > 7 && name[6] == '+') name.remove_prefix(7);
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

bool has_any(std::string_view s, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return s.find(p) != std::string_view::npos; });
}

}  // namespace

// The name corrects the record's hints in steps whose order matters: a word for regular weight
// clears bold first, then a known family sets serif and monospace outright, and last the family's
// own markers may set bold or italic. "ABCDEF+CMBX12" is read as "cmbx12": it starts with "cm", so
// it is serif, and "bx" makes it bold.
fonts::FontStyleHint fallback_style_for(const graphics::PdfFontWidths& font) {
  fonts::FontStyleHint style = font.style_hints();
  const std::string name = lower_name_without_tag(font.base_font);
  // A name that says its weight is regular outweighs stems read as bold:
  // Ghostscript gives C059-Roman a StemV of a bold face.
  if (has_any(name, {"roman", "regular", "book"}) && !has_any(name, {"bold", "black", "heavy", "demi"}))
    style.bold = false;
  // Monospace and sans first: "cmtt" and "cmss" also start as "cm".
  if (starts_with_any(name, {"cmtt", "cmvtt", "cmsltt", "cmitt", "lmmono", "sftt", "ectt", "txtt", "nimbusmon"})) {
    style.monospace = true;
    style.serif = false;
  } else if (starts_with_any(name, {"cmss", "lmsans", "sfss", "ecss", "nimbussan"})) {
    style.monospace = false;
    style.serif = false;
  } else if (starts_with_any(name, {"cm", "lmroman", "sfrm", "sfbx", "sfti", "sfsl", "sfcc", "ecrm", "ecbx", "ecti",
                                    "ecsl", "eccc", "nimbusrom", "txr", "pxr", "utm", "ptm", "pplr", "pplb"})) {
    style.monospace = false;
    style.serif = true;
  } else {
    // Names outside these families keep the record's family and slant; only the correction of bold
    // above has touched them.
    return style;
  }
  // From here on flags are only added, so a bold or italic hint from the record survives a name
  // without a marker. "cmsltt10" became monospace above and turns italic here through "cmsl".
  style.bold = style.bold || has_any(name, {"bx", "cmb", "demi", "bold"});
  style.italic = style.italic || has_any(name, {"cmti", "cmmi", "cmsl", "sfti", "sfsl", "ecti", "ecsl", "cmitt",
                                                "sltt", "italic", "slant", "oblique"});
  return style;
}

void ensure_helvetica_on_page_as(Document& doc, ObjectId owner, std::string_view resource_name,
                                 const std::optional<PdfObject>& invoker_resources) {
  // This has to run before the slot is located, so that the font lands in resources the owner
  // holds itself. A form that had none keeps its copy even when the name turns out to be taken.
  ensure_own_resources_of(doc, owner, invoker_resources);
  const content::ResourceErrorTexts texts{"owner is no dictionary", "resources are no dictionary",
                                          "resources are no dictionary", "fonts are no dictionary",
                                          "fonts are no dictionary"};
  content::ResourceSlot slot;
  try {
    slot = content::locate_resource_slot(doc, owner, "Font", texts);
  } catch (const PdfError& e) {
    // Only a structure error is swallowed; a missing object or other failure reaches the caller.
    if (e.kind() != PdfError::Kind::InvalidStructure) throw;
    return;  // an unusable /Resources or /Font is left as it is
  }
  // Whatever stands under the name counts as taken, Helvetica or not. The test comes before
  // add_object, so a taken name leaves no unused font object in the document.
  if (const Dictionary* fonts = content::slot_dictionary(doc, slot, "Font"); fonts && fonts->get(resource_name)) return;
  // Helvetica is one of the standard 14 fonts, which may go without widths, descriptor and font
  // file.
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")},
                                                        {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
  content::insert_resource(doc, slot, "Font", resource_name, PdfObject::reference(font));
}

// One list serves all systems, with no test for the platform it runs on.
CidFontSearch default_cid_font_search() {
  return {{"C:\\Windows\\Fonts", "/usr/share/fonts/truetype/noto", "/usr/share/fonts/truetype/dejavu",
           "/usr/share/fonts/truetype/liberation", "/usr/share/fonts/truetype/freefont", "/usr/share/fonts/TTF",
           "/usr/share/fonts", "/System/Library/Fonts", "/System/Library/Fonts/Supplemental", "/Library/Fonts"},
          fonts::default_system_font_locations()};
}

// The style comes from the name alone, with no font record consulted. A caller that has the record
// can pass the result of fallback_style_for to embed_cid_fallback_in_style instead.
fonts::CidEmbedResult embed_cid_fallback_for_text(Document& doc, std::string_view text, std::size_t page_index,
                                                  std::optional<std::string_view> base_font,
                                                  std::optional<ObjectId> owner, const CidFontSearch& search) {
  const fonts::FontStyleHint style = base_font ? fonts::FontStyleHint::from_base_font(*base_font) : fonts::FontStyleHint{};
  return embed_cid_fallback_in_style(doc, text, page_index, base_font, style, owner, search);
}

// The document is touched only by the last call, once a program has been found, so the throw for a
// missing face leaves it unchanged.
fonts::CidEmbedResult embed_cid_fallback_in_style(Document& doc, std::string_view text, std::size_t page_index,
                                                  std::optional<std::string_view> base_font,
                                                  const fonts::FontStyleHint& style, std::optional<ObjectId> owner,
                                                  const CidFontSearch& search) {
  std::optional<Bytes> program;
  if (base_font) program = fonts::find_system_font_by_name(*base_font, search.system);
  // A CFF-outlined face (Nimbus Sans standing in for Helvetica) cannot be
  // embedded as CIDFontType2: the style's candidates are tried instead.
  if (program && !has_truetype_outlines(*program)) program.reset();
  if (!program) program = first_found(candidates_for(style), search.dirs);
  // The last resort gives up the style: for bold serif text the search goes through timesbd.ttf
  // and its row, then falls back to arial.ttf and the other regular sans files.
  if (!program) program = first_found(kSansRegular, search.dirs);
  if (!program) throw PdfError::other("No Unicode-capable system font found for CID embedding");
  return fonts::embed_cid_type0_for_text_on_owner(doc, *program, text, page_index, owner);
}

}  // namespace quira::text_edit

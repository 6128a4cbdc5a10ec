/*
 * Lays out a form field's value as a Form XObject and makes it the widget's normal appearance.
 * build_text_appearance reads the box and the inherited keys, then writes frame, clip and text
 * into one content string before storing the font and the stream. The value becomes single-byte
 * Helvetica codes before it is measured, and widths stay in em until multiplied by the font size.
 * If the box or the value is unusable, the widget loses its /AP instead of keeping an outdated
 * one. refresh_stale_appearances runs the same builder over a form that asks for new appearances.
 */
#include "markup/field_appearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "fonts/standard14.h"
#include "markup/annotation_add.h"
#include "markup/form_fields.h"
#include "markup/watermark.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::forms {

namespace {

using content::format_number;

// The PDF standard counts flag bits from 1, so its bit 13 is a shift by 12, or 4096.
constexpr std::int64_t kMultiline = std::int64_t{1} << 12;
constexpr std::int64_t kPassword = std::int64_t{1} << 13;
constexpr std::int64_t kComb = std::int64_t{1} << 24;
constexpr double kPadding = 2;
// The two limits apply to automatic sizing only; a positive size from /DA is used as it stands.
constexpr double kAutoMaxSize = 12;
constexpr double kAutoMinSize = 4;
// Baseline distance as a multiple of the font size: 11.5 at size 10.
constexpr double kLeading = 1.15;
constexpr std::string_view kFontName = "Helv";

const Dictionary* form_dict(const Document& doc) {
  auto at = locate_acroform(doc);
  const Dictionary* holder = at ? dict_at(doc, at->holder) : nullptr;
  // A form written directly in the catalog has the catalog as its holder, so one more step is
  // needed; otherwise the holder is the form itself.
  if (holder && at->in_catalog) {
    const PdfObject* entry = holder->get("AcroForm");
    return entry ? entry->dict_if() : nullptr;
  }
  return holder;
}

// A field entry from the widget up its /Parent chain, then the form's own.
const PdfObject* inherited(const Document& doc, const Dictionary& widget, std::string_view key) {
  const Dictionary* node = &widget;
  // The step limit ends the walk when /Parent links form a loop. The nearest value wins, and it is
  // returned as stored, without resolving a reference.
  for (std::size_t step = 0; node && step < kMaxFieldDepth; ++step) {
    if (const PdfObject* v = node->get(key)) return v;
    const PdfObject* parent = node->get("Parent");
    node = parent ? doc.resolve(*parent).dict_if() : nullptr;
  }
  const Dictionary* form = form_dict(doc);
  return form ? form->get(key) : nullptr;
}

// The tokens are views into the given text, which must outlive them.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\f");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    // The last token has no blank after it; min turns the npos into the end of the text.
    const std::size_t end = std::min(text.find_first_of(" \t\r\n\f"), text.size());
    out.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return out;
}

std::optional<double> number_of(std::string_view token) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // The whole token has to be a number, so "12pt" is refused rather than read as 12.
  if (ec != std::errc() || ptr != token.data() + token.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// What the default appearance asks for: a size (0: fit the box) and the
// fill colour operator, black when it names none.
struct TextStyle {
  double size = 0;
  std::string colour = "0 g";
};

// Reads "/Helv 9 Tf 1 0 0 rg" as size 9 and colour "1 0 0 rg". A later valid operator overrides an
// earlier one, and the font name is ignored because the text is set in Helvetica.
TextStyle style_of(const Document& doc, const Dictionary& widget) {
  TextStyle style;
  const PdfObject* da = inherited(doc, widget, "DA");
  const std::string* text = da ? da->string_if() : nullptr;
  if (!text) return style;
  const std::vector<std::string_view> tokens = tokens_of(*text);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view op = tokens[i];
    if (op == "Tf" && i >= 1) {
      if (auto size = number_of(tokens[i - 1]); size && *size >= 0) style.size = *size;
      continue;
    }
    // The number of operands each colour operator takes; zero marks a token that is no colour
    // operator.
    const std::size_t operands = op == "g" ? 1 : op == "rg" ? 3 : op == "k" ? 4 : 0;
    if (operands == 0 || i < operands) continue;
    std::string colour;
    for (std::size_t k = i - operands; k < i; ++k) {
      auto v = number_of(tokens[k]);
      if (!v) break;
      colour += format_number(std::clamp(*v, 0.0, 1.0)) + " ";
    }
    // One space follows each parsed operand, so a lower count means the loop stopped at a bad one
    // and the colour is dropped.
    if (std::count(colour.begin(), colour.end(), ' ') == static_cast<long>(operands))
      style.colour = colour + std::string(op);
  }
  return style;
}

// "r g b rg" (or g, k) from an /MK colour array; none for an empty one.
std::optional<std::string> mk_colour(const PdfObject* entry, bool stroke) {
  const auto* items = entry ? entry->array_if() : nullptr;
  if (!items || (items->size() != 1 && items->size() != 3 && items->size() != 4)) return std::nullopt;
  std::string out;
  for (const PdfObject& item : *items) {
    auto v = item.number_if();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    out += format_number(std::clamp(*v, 0.0, 1.0)) + " ";
  }
  const char* ops[2][3] = {{"g", "rg", "k"}, {"G", "RG", "K"}};
  // The component count selects the colour space: one is grey, three RGB, four CMYK.
  const std::size_t which = items->size() == 1 ? 0 : items->size() == 3 ? 1 : 2;
  return out + ops[stroke ? 1 : 0][which];
}

// Font metrics are in thousandths of an em, so 500 becomes 0.5.
double code_width(unsigned char code) { return fonts::HELVETICA.code_width(code) / 1000.0; }

double text_width(std::string_view codes) {
  double w = 0;
  for (unsigned char c : codes) w += code_width(c);
  return w;
}

// Greedy breaking at spaces; a word wider than the line is cut by characters.
std::vector<std::string> wrap(std::string_view paragraph, double width_em) {
  std::vector<std::string> lines;
  std::string line;
  double line_width = 0;
  auto flush = [&] {
    lines.push_back(std::move(line));
    // A moved-from string has unspecified content, so it is cleared before reuse.
    line.clear();
    line_width = 0;
  };
  std::size_t at = 0;
  // The bound includes size, so an empty paragraph still makes one pass and comes out as one empty
  // line, keeping its height.
  while (at <= paragraph.size()) {
    std::size_t end = paragraph.find(' ', at);
    if (end == std::string_view::npos) end = paragraph.size();
    std::string_view word = paragraph.substr(at, end - at);
    const double space = line.empty() ? 0 : code_width(' ');
    if (!line.empty() && line_width + space + text_width(word) > width_em) flush();
    if (!line.empty()) {
      line.push_back(' ');
      line_width += code_width(' ');
    }
    for (unsigned char c : word) {
      // The test for a non-empty line puts at least one character on each line, however narrow the
      // width.
      if (!line.empty() && line_width + code_width(c) > width_em) flush();
      line.push_back(static_cast<char>(c));
      line_width += code_width(c);
    }
    // Steps over the space; after the last word this passes the size and ends the loop.
    at = end + 1;
  }
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

std::vector<std::string> paragraphs(const std::string& codes) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const char c = codes[i];
    if (c == '\r' || c == '\n') {
      // CR LF counts as one break, while two LF in a row leave an empty paragraph between them.
      if (c == '\r' && i + 1 < codes.size() && codes[i + 1] == '\n') ++i;
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// Tm sets an absolute position, so a line does not depend on the ones shown before it.
std::string shown_line(double x, double y, std::string_view codes) {
  return "1 0 0 1 " + format_number(x) + " " + format_number(y) + " Tm\n(" +
         watermark::escape_pdf_string(codes) + ") Tj\n";
}

// The widget's box in its own space, after /MK /R.
struct Box {
  double width = 0, height = 0;
  int rotation = 0;
};

std::optional<Box> box_of(const Dictionary& widget) {
  const PdfObject* rect = widget.get("Rect");
  const auto* items = rect ? rect->array_if() : nullptr;
  if (!items || items->size() < 4) return std::nullopt;
  double r[4];
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = (*items)[i].number_if();
    if (!v || !std::isfinite(*v)) return std::nullopt;
    r[i] = *v;
  }
  Box box{std::fabs(r[2] - r[0]), std::fabs(r[3] - r[1]), 0};
  if (box.width < kMinAppearanceBox || box.height < kMinAppearanceBox) return std::nullopt;
  const PdfObject* mk = widget.get("MK");
  const PdfObject* turn = mk && mk->dict_if() ? mk->get("R") : nullptr;
  const std::int64_t r_value = turn ? turn->integer_if().value_or(0) : 0;
  // Brings any turn into 0 to 359: -90 becomes 270 and 450 becomes 90. Turns that are not
  // multiples of 90 then count as 0.
  box.rotation = static_cast<int>(((r_value % 360) + 360) % 360);
  if (box.rotation % 90 != 0) box.rotation = 0;
  // Layout happens before the turn: a 20 by 100 rectangle turned by 90 is laid out as 100 by 20.
  if (box.rotation == 90 || box.rotation == 270) std::swap(box.width, box.height);
  return box;
}

// Takes 90, 180 or 270 only; 0 would index before the table. No offset is needed, because viewers
// fit the transformed /BBox onto the /Rect.
PdfObject rotation_matrix(int rotation) {
  const int m[3][4] = {{0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0}};
  const int* v = m[rotation / 90 - 1];
  return PdfObject::array({PdfObject::integer(v[0]), PdfObject::integer(v[1]), PdfObject::integer(v[2]),
                           PdfObject::integer(v[3]), PdfObject::integer(0), PdfObject::integer(0)});
}

// Background and border from /MK and /BS; returns the border width.
double frame(const Dictionary& widget, const Box& box, std::string& out) {
  const PdfObject* mk = widget.get("MK");
  const Dictionary* mk_dict = mk ? mk->dict_if() : nullptr;
  if (!mk_dict) return 0;
  const std::string w = format_number(box.width), h = format_number(box.height);
  if (auto bg = mk_colour(mk_dict->get("BG"), false)) out += *bg + "\n0 0 " + w + " " + h + " re f\n";
  auto bc = mk_colour(mk_dict->get("BC"), true);
  // Without a border colour no border is drawn and 0 is returned, so the text padding does not
  // grow for it.
  if (!bc) return 0;
  double border = 1;
  if (const PdfObject* bs = widget.get("BS"); bs && bs->dict_if())
    if (const PdfObject* bw = bs->get("W"); bw && bw->number_if()) border = *bw->number_if();
  // Refuses a border whose two sides would fill the box.
  if (!std::isfinite(border) || border <= 0 || 2 * border >= std::min(box.width, box.height)) return 0;
  // A stroke is centred on its path, hence the inset by half: border 2 in a 100 by 20 box draws 1
  // 1 98 18.
  out += *bc + "\n" + format_number(border) + " w\n" + format_number(border / 2) + " " +
         format_number(border / 2) + " " + format_number(box.width - border) + " " +
         format_number(box.height - border) + " re S\n";
  return border;
}

// The fitted size of the automatic 0: the line's height, then its width.
double auto_size(const Box& box, double pad, std::string_view widest, bool multiline) {
  // A box 20 high with padding 2 allows 16 / 1.15, about 13.9, and is capped at 12. The empty text
  // is excluded because its width of zero would be a divisor.
  double size = std::min(kAutoMaxSize, (box.height - 2 * pad) / kLeading);
  if (!multiline && !widest.empty()) size = std::min(size, (box.width - 2 * pad) / text_width(widest));
  // The minimum wins even when the text then overflows; the clip path cuts off the rest.
  return std::max(size, kAutoMinSize);
}

struct Layout {
  std::int64_t flags = 0;
  // 0 aligns left, 1 centres and 2 aligns right.
  int quadding = 0;
  std::optional<std::int64_t> max_len;
};

// Expects an open text object with the font already set at this same size.
std::string text_lines(const Box& box, double pad, double size, const std::string& codes,
                       const Layout& layout) {
  const double ascent = fonts::HELVETICA.ascender / 1000.0, descent = -fonts::HELVETICA.descender / 1000.0;
  const double inner = box.width - 2 * pad;
  auto x_for = [&](std::string_view line) {
    const double w = text_width(line) * size;
    if (layout.quadding == 1) return (box.width - w) / 2;
    if (layout.quadding == 2) return box.width - pad - w;
    return pad;
  };
  std::string out;
  if (layout.flags & kMultiline) {
    double y = box.height - pad - ascent * size;
    for (const std::string& paragraph : paragraphs(codes))
      for (const std::string& line : wrap(paragraph, inner / size)) {
        // Later lines lie lower still, so a long value stops adding content once it is out of
        // sight.
        if (y < -size) return out;
        out += shown_line(x_for(line), y, line);
        y -= size * kLeading;
      }
    return out;
  }
  // Centres the span from descent to ascent: with 0.7 and 0.2 em at size 10 in a box 20 high, the
  // baseline is 5.5 + 2 = 7.5.
  const double y = (box.height - (ascent + descent) * size) / 2 + descent * size;
  std::string line = codes;
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\t'; }, ' ');
  // A positive MaxLen is required because it divides the width; otherwise the text falls through
  // to the ordinary line.
  if ((layout.flags & kComb) && layout.max_len && *layout.max_len > 0) {
    // Cells share the full width without padding, so 100 over 5 gives 20 each and the third starts
    // at 40. Each character is centred in its cell, and those beyond MaxLen are not drawn.
    const double cell = box.width / static_cast<double>(*layout.max_len);
    const std::size_t cells = std::min(line.size(), static_cast<std::size_t>(*layout.max_len));
    for (std::size_t i = 0; i < cells; ++i) {
      const std::string_view one(&line[i], 1);
      out += shown_line(cell * static_cast<double>(i) + (cell - text_width(one) * size) / 2, y, one);
    }
    return out;
  }
  return out + shown_line(x_for(line), y, line);
}

// A Helvetica the form's resources already hold, else a new one entered
// there as /Helv when that name is free, so later fields share it.
ObjectId helvetica(Document& doc) {
  const PdfObject wanted = content::to_font_dict(content::StandardFont::Helvetica);
  auto at = locate_acroform(doc);
  Dictionary* form = at ? acroform_mut(doc, *at) : nullptr;
  PdfObject* dr = form ? form->get_mut("DR") : nullptr;
  if (dr && dr->reference_if()) dr = doc.get_object_mut(*dr->reference_if());
  PdfObject* fonts = dr && dr->dict_if() ? dr->get_mut("Font") : nullptr;
  if (fonts && fonts->reference_if()) fonts = doc.get_object_mut(*fonts->reference_if());
  Dictionary* font_dict = fonts ? fonts->dict_if() : nullptr;
  // The whole dictionary is compared, so only an equal font is reused. Its name there is
  // irrelevant, since each appearance maps /Helv in its own resources.
  if (font_dict)
    for (const auto& entry : *font_dict)
      if (auto id = entry.value.reference_if(); id && doc.get_object(*id) && *doc.get_object(*id) == wanted)
        return *id;
  const ObjectId id = doc.add_object(wanted);
  // A different font already filed under this name is kept, as other fields may select it.
  if (font_dict && !font_dict->contains(kFontName)) {
    font_dict->set(kFontName, PdfObject::reference(id));
  } else if (form && !dr) {
    form->set("DR", PdfObject::dict(
                        {{"Font", PdfObject::dict({{std::string(kFontName), PdfObject::reference(id)}})}}));
  }
  return id;
}

std::optional<std::string> shown_codes(std::string_view value, bool password) {
  std::string codes;
  try {
    codes = content::encode_for_font(content::StandardFont::Helvetica, value);
  } catch (const PdfError&) {
    // A password is shown as asterisks, so text Helvetica cannot encode is no obstacle there.
    if (!password) return std::nullopt;
  }
  if (password) {
    std::size_t chars = 0;
    // Advances by whole UTF-8 characters, giving one asterisk each instead of one per byte.
    for (std::size_t at = 0; at < value.size(); at += read_utf8_char(value, at).length) ++chars;
    codes.assign(chars, '*');
  }
  // One byte is one character here, so the cut cannot split any.
  if (codes.size() > kMaxAppearanceChars) codes.resize(kMaxAppearanceChars);
  return codes;
}

void drop_appearance(Document& doc, ObjectId widget) {
  if (PdfObject* object = doc.get_object_mut(widget); object && object->dict_if())
    object->dict_if()->remove("AP");
}

}  // namespace

bool build_text_appearance(Document& doc, ObjectId widget, std::string_view value) {
  const Dictionary* d = dict_at(doc, widget);
  if (!d) return false;
  const Dictionary w = *d;
  const auto box = box_of(w);
  Layout layout;
  layout.flags = inherited(doc, w, "Ff") ? inherited(doc, w, "Ff")->integer_if().value_or(0) : 0;
  const auto codes = shown_codes(value, (layout.flags & kPassword) != 0);
  if (!box || !codes) {
    drop_appearance(doc, widget);
    return false;
  }
  const PdfObject* q = inherited(doc, w, "Q");
  // Out-of-range values move to the nearest end, so 5 aligns right and -1 left.
  layout.quadding = static_cast<int>(std::clamp<std::int64_t>(q ? q->integer_if().value_or(0) : 0, 0, 2));
  if (const PdfObject* max_len = inherited(doc, w, "MaxLen")) layout.max_len = max_len->integer_if();

  std::string content;
  const double border = frame(w, *box, content);
  // The padding follows the border: width 1 keeps 2, width 3 gives 6.
  const double pad = std::max(kPadding, 2 * border);
  const TextStyle style = style_of(doc, w);
  double size = style.size;
  if (size <= 0) {
    std::string widest = *codes;
    // A single line shows breaks as spaces, so they are measured that way.
    std::replace_if(
        widest.begin(), widest.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    size = auto_size(*box, pad, widest, (layout.flags & kMultiline) != 0);
  }
  // The Tx marks enclose just the variable text; background and border stay outside them.
  content += "/Tx BMC\nq\n";
  // Skipped when the padding uses up the box, where the clip would leave no useful area.
  if (box->width > 2 * pad && box->height > 2 * pad)
    content += format_number(pad / 2) + " " + format_number(pad / 2) + " " + format_number(box->width - pad) +
               " " + format_number(box->height - pad) + " re W n\n";
  content += "BT\n/" + std::string(kFontName) + " " + format_number(size) + " Tf\n" + style.colour + "\n" +
             text_lines(*box, pad, size, *codes, layout) + "ET\nQ\nEMC\n";

  // Storing starts here, after the content is complete.
  const ObjectId font = helvetica(doc);
  PdfObject stream =
      annotations::form_appearance(box->width, box->height, annotations::helv_resources(font), content);
  if (box->rotation != 0) stream.as_stream().dict.set("Matrix", rotation_matrix(box->rotation));
  const ObjectId appearance = doc.add_object(std::move(stream));
  // Replaces the whole /AP, including any rollover or down appearance it held.
  doc.get_object_mut(widget)->dict_if()->set("AP", annotations::normal_appearance_entry(appearance));
  return true;
}

std::size_t refresh_stale_appearances(Document& doc) {
  const Dictionary* form = form_dict(doc);
  const PdfObject* need = form ? form->get("NeedAppearances") : nullptr;
  // Only an explicit true triggers the work, and the flag itself is not changed.
  if (!need || !need->is_bool() || !need->as_bool()) return 0;
  std::size_t count = 0;
  for (const FormFieldInfo& field : get_form_fields(doc)) {
    if ((field.field_type != "Tx" && field.field_type != "Ch") || !field.value) continue;
    const Dictionary* d = dict_at(doc, field.object_id);
    // Widgets that have no /AP yet are left without one.
    if (!d || !d->get("AP")) continue;
    // A failed build has removed the old appearance and is not counted.
    if (build_text_appearance(doc, field.object_id, *field.value)) ++count;
  }
  return count;
}

}  // namespace quira::forms

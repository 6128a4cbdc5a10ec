/*
 * Turns the session's annotation commands into engine calls. Adding, moving and deleting each run
 * as a callback inside edit_transaction with the annotate permission, while the listings run
 * inside read_document and return plain records. Three results are worked out here first:
 * link_target settles a link's URI, stamp_content writes the drawing operators of a stamp, and
 * moved prepares the changed dictionary that move_annotation then stores. The object id and
 * generation in a listed record are what a caller needs to name the annotation to move or delete.
 */
#include "session/annotations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

#include "content/page_fonts.h"
#include "content/stamp_common.h"
#include "convert/export_common.h"
#include "markup/annotation_add.h"
#include "markup/annotation_list.h"
#include "markup/free_text.h"
#include "markup/stamp.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/nan_min.h"
#include "session/read_document.h"

namespace quira::app {
namespace {

using annotations::Annotation;
using annotations::AnnotationType;
using annotations::Rgb;

constexpr Rgb kYellow{1, 1, 0};
constexpr Rgb kRed{1, 0, 0};
constexpr Rgb kGreen{0, 1, 0};
constexpr double kNoteSize = 24;
constexpr const char* kNotFound = "Annotation object not found";

struct StampTheme {
  Rgb fill;
  Rgb frame;
};

// The name is matched exactly, in lower case; any other name, the empty one included, falls
// through to the grey pair.
StampTheme stamp_theme(std::string_view name) {
  if (name == "red") return {{0.98, 0.9, 0.9}, {0.8, 0.2, 0.2}};
  if (name == "blue") return {{0.9, 0.9, 0.98}, {0.2, 0.2, 0.6}};
  if (name == "green") return {{0.9, 0.98, 0.9}, {0.2, 0.6, 0.2}};
  return {{0.95, 0.95, 0.95}, {0.5, 0.5, 0.5}};
}

std::string numbers(std::initializer_list<double> values) {
  std::string out;
  for (const double v : values) {
    if (!out.empty()) out += ' ';
    out += content::format_number(v);
  }
  return out;
}

std::string rgb(const Rgb& c) { return numbers({c[0], c[1], c[2]}); }

// A literal string's bytes: backslash and both parentheses escaped.
std::string escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// The text must already be encoded and escaped, since it goes between the parentheses as it is: a
// bare ")" would end the string early. Tm sets an absolute position, so each line is placed
// independently of the one before.
std::string show_text_line(double size, double x, double y, const std::string& shown) {
  return "BT\n/Helv " + content::format_number(size) + " Tf\n1 0 0 1 " + numbers({x, y}) + " Tm\n(" + shown +
         ") Tj\nET\n";
}

// Quad points of the rectangle: upper left, upper right, lower left, lower
// right, with y2 taken as the upper edge.
std::vector<double> quads_of(const Rect& r) { return {r.x1, r.y2, r.x2, r.y2, r.x1, r.y1, r.x2, r.y1}; }

void add_text_markup(AppState& state, std::size_t page, Rect rect, AnnotationType type, const Rgb& color) {
  edit_transaction(state, Permission::Annotate, [&](Document& doc) {
    Annotation a(type, rect);
    a.color = color;
    annotations::add_annotation(doc, page, a.with_quad_points(quads_of(rect)));
  });
}

// The annotation's dictionary changed for the move; throws the failure text.
PdfObject moved(const Document& doc, ObjectId id, const Rect& rect, std::optional<ObjectId>& appearance) {
  // Every check comes before the first change, and the changes go to a copy, so a failure here
  // leaves the document as it was. The caller stores the returned object.
  const PdfObject* object = doc.get_object(id);
  if (!object) fail(kNotFound);
  if (!object->is_dict()) fail("Annotation is not a dictionary");
  PdfObject copy = *object;
  Dictionary& d = *copy.dict_if();
  const PdfObject* old_rect = d.get("Rect");
  if (!d.get("Subtype") || !d.get("Subtype")->name_if() || !old_rect || !old_rect->array_if()) fail(kNotFound);
  d.set("Rect", rect.to_pdf_array());
  const PdfObject* ap = d.get("AP");
  const PdfObject* normal = ap && ap->dict_if() ? ap->get("N") : nullptr;
  // The out parameter is set only when /AP is an inline dictionary, its /N is a reference and that
  // reference leads to a stream. In the other cases the move still succeeds, with just /Rect
  // changed.
  if (auto ref = normal ? normal->reference_if() : std::nullopt) {
    const PdfObject* stream = doc.get_object(*ref);
    if (stream && stream->is_stream()) appearance = *ref;
  }
  return copy;
}

}  // namespace

AnnotationInfo annotation_to_info(const Annotation& a) {
  // Filled by position, so the order here must follow the fields of AnnotationInfo; swapping two
  // of the coordinates would still compile.
  AnnotationInfo info{std::string(annotations::to_string(a.annot_type)),
                      a.rect.x1,
                      a.rect.y1,
                      a.rect.x2,
                      a.rect.y2,
                      a.contents,
                      a.author,
                      a.name,
                      std::nullopt,
                      std::nullopt};
  // Number and generation are set together, which keeps the rule that one is present exactly when
  // the other is. An annotation without an object id leaves both empty.
  if (a.obj_id) {
    info.obj_id = a.obj_id->id;
    info.obj_gen = a.obj_id->gen;
  }
  return info;
}

namespace {

constexpr const char* kLinkSchemes = "Links may use http, https or mailto only";

// Changes A to Z only, whatever the locale; 'A' (65) becomes 'a' (97).
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The scheme an address opens with (RFC 3986 grammar), lower-cased; empty for
// a bare address, including "host:8080/..." where the colon starts a port.
std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const std::string_view name = uri.substr(0, colon);
  const auto scheme_char = [](char c) {
    // The cast matters: passing a negative char to the ctype functions is undefined, and bytes of
    // UTF-8 text can be negative.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  };
  if (!std::isalpha(static_cast<unsigned char>(name[0])) || !std::all_of(name.begin(), name.end(), scheme_char))
    return {};
  const std::string_view rest = uri.substr(colon + 1);
  const auto digits = rest.find_first_not_of("0123456789");
  const bool port = digits != 0 && (digits == std::string_view::npos || rest[digits] == '/' ||
                                    rest[digits] == '?' || rest[digits] == '#');
  if (port) return {};
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
  return out;
}

}  // namespace

std::string link_target(std::string_view uri) {
  const std::string_view trimmed = convert::trim_white_space(uri);
  if (trimmed.empty()) return {};
  const std::string scheme = scheme_of(trimmed);
  if (scheme.empty()) return "https://" + std::string(trimmed);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") throw CommandError(kLinkSchemes);
  return std::string(trimmed);
}

// Coordinates are relative to the stamp's own lower-left corner. For a 200 by 50 box and the label
// "APPROVED", the width allows 180 / 4.16 = 43.3 and the height 27.5, so the size is 27.5 and x is
// (200 - 114.4) / 2 = 42.8. Without a second line y is 11.25 + 5.5 = 16.75.
std::string stamp_content(const StampLook& look) {
  const StampTheme theme = stamp_theme(look.color_theme);
  const double w = look.width;
  const double h = look.height;
  const std::string label = content::encode_for_font(content::StandardFont::Helvetica, look.label);
  // Counted before escaping, so an escaped parenthesis still takes the room of one character. Each
  // character is reckoned as 0.52 of the font size wide.
  const auto L = static_cast<double>(label.size());
  // The order of the operations fixes the last digits written.
  const double fitted = min_of((w + (-20)) / (L * 0.52), h * 0.55);
  // An empty label in a box 20 wide makes the quotient 0 / 0, and std::max would hand a NaN first
  // argument straight back, hence the separate test. The floor of 6 wins over fitting: a long
  // label in a narrow box keeps size 6 and x turns negative.
  const double s = std::isnan(fitted) ? 6 : std::max(fitted, 6.0);
  const double x = (w - (L * 0.52) * s) / 2;
  // A second line pushes the label into the upper half: in the 200 by 50 example y rises from
  // 16.75 to (50 + 8.25) / 2 + 2 = 31.125.
  const double y = look.dynamic_text ? (h + s * 0.3) * 0.5 + 2 : (h - s) * 0.5 + s * 0.2;

  std::string out = rgb(theme.fill) + " rg 0 0 " + numbers({w, h}) + " re f\n";
  out += rgb(theme.frame) + " RG 2 w 0 0 " + numbers({w, h}) + " re S\n";
  // Text is painted in the fill colour, so that is switched from the background to the frame
  // colour here; the second line relies on it staying set.
  out += rgb(theme.frame) + " rg\n" + show_text_line(s, x, y, escaped(label));
  if (look.dynamic_text) {
    const std::string second =
        escaped(content::encode_for_font(content::StandardFont::Helvetica, *look.dynamic_text));
    const auto Ld = static_cast<double>(second.size());
    const double s2 = std::max(s * 0.45, 6.0);
    const double x2 = ((Ld * -0.52) * s2 + w) * 0.5;
    // Measured down from the label's baseline: 31.125 - 16.5 - 4 = 10.625 in the example, with a
    // second size of 27.5 * 0.45 = 12.375.
    const double y2 = (s * -0.6 + y) + (-4);
    out += show_text_line(s2, x2, y2, second);
  }
  return out;
}

void add_highlight(AppState& state, std::size_t page, Rect rect) {
  edit_transaction(state, Permission::Annotate,
                   [&](Document& doc) { annotations::add_highlight(doc, page, rect, kYellow); });
}

void add_strikeout_annotation(AppState& state, std::size_t page, Rect rect) {
  add_text_markup(state, page, rect, AnnotationType::StrikeOut, kRed);
}

void add_underline_annotation(AppState& state, std::size_t page, Rect rect) {
  add_text_markup(state, page, rect, AnnotationType::Underline, kGreen);
}

void add_note(AppState& state, std::size_t page, double x, double y, const std::string& text) {
  edit_transaction(state, Permission::Annotate, [&](Document& doc) {
    // A note placed at (100, 200) covers 100, 200 to 124, 224.
    Annotation note(AnnotationType::Text, {x, y, x + kNoteSize, y + kNoteSize});
    note.color = kYellow;
    note.contents = text;
    annotations::add_annotation(doc, page, note);
  });
}

void add_free_text(AppState& state, std::size_t page, Rect rect, const std::string& text, double font_size) {
  edit_transaction(state, Permission::Annotate,
                   [&](Document& doc) { annotations::add_free_text(doc, page, rect, text, font_size); });
}

// The target is worked out before the engine's add_link is entered, so a refused scheme throws
// with no link added.
void add_link(AppState& state, std::size_t page, Rect rect, std::string_view uri) {
  edit_transaction(state, Permission::Annotate,
                   [&](Document& doc) { annotations::add_link(doc, page, rect, link_target(uri)); });
}

void add_stamp_annotation(AppState& state, std::size_t page, double x, double y, const StampLook& look) {
  edit_transaction(state, Permission::Annotate, [&](Document& doc) {
    // The content is drawn from the origin with the same width and height as the rectangle below,
    // so both must come from the same look.
    const std::string content = stamp_content(look);
    annotations::add_custom_stamp(doc, page, {x, y, x + look.width, y + look.height}, look.label,
                                  as_bytes(content));
  });
}

// The rectangle serves as a pair of points here: (x1, y1) is one end of the line and (x2, y2) the
// other, passed on in that order.
void add_measurement_line(AppState& state, std::size_t page, Rect ends, const std::string& label) {
  edit_transaction(state, Permission::Annotate, [&](Document& doc) {
    annotations::add_line_annotation(doc, page, ends.x1, ends.y1, ends.x2, ends.y2, label);
  });
}

void add_measurement_area(AppState& state, std::size_t page, Rect rect, const std::string& label) {
  edit_transaction(state, Permission::Annotate,
                   [&](Document& doc) { annotations::add_area_measurement(doc, page, rect, label); });
}

std::vector<AnnotationInfo> get_annotations(AppState& state, std::size_t page) {
  return read_document(state, [&](const Document& doc) {
    std::vector<AnnotationInfo> out;
    for (const Annotation& a : annotations::get_annotations(doc, page)) out.push_back(annotation_to_info(a));
    return out;
  });
}

std::vector<CommentInfo> get_all_comments(AppState& state) {
  return read_document(state, [&](const Document& doc) {
    std::vector<CommentInfo> out;
    const std::size_t pages = doc.page_count();
    for (std::size_t page = 0; page < pages; ++page) {
      // Taken by non-const reference because the texts are moved out below; the engine's list is a
      // temporary that lives until the loop ends.
      for (Annotation& a : annotations::get_annotations(doc, page)) {
        if (a.annot_type == AnnotationType::Popup || !a.contents) continue;
        // Trimming only decides whether the comment is blank; the stored text keeps its white
        // space.
        if (convert::trim_white_space(*a.contents).empty()) continue;
        AnnotationInfo info = annotation_to_info(a);
        out.push_back(CommentInfo{page, std::move(info.annot_type), *std::move(a.contents),
                                  std::move(info.author), info.x1, info.y1, info.x2, info.y2, info.obj_id,
                                  info.obj_gen});
      }
    }
    return out;
  });
}

void move_annotation(AppState& state, ObjectId id, Rect rect) {
  edit_transaction(state, Permission::Annotate, [&](Document& doc) {
    std::optional<ObjectId> appearance;
    // Runs before anything is written, so an id that is refused leaves both the annotation and its
    // appearance untouched.
    PdfObject changed = moved(doc, id, rect, appearance);
    if (appearance) {
      // The pointer is used without a test because moved reports only an id that it has just
      // resolved to a stream. The new box starts at the origin: a rectangle 60 wide and 40 high
      // gives 0 0 60 40.
      PdfObject* stream = doc.get_object_mut(*appearance);
      stream->dict_if()->set("BBox", Rect{0, 0, rect.width(), rect.height()}.to_pdf_array());
    }
    doc.set_object(id, std::move(changed));
  });
}

void delete_annotation(AppState& state, std::size_t page, ObjectId id) {
  edit_transaction(state, Permission::Annotate,
                   [&](Document& doc) { annotations::remove_annotation(doc, page, id); });
}

}  // namespace quira::app

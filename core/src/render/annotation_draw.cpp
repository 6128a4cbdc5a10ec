/*
 * Draws one PDF annotation on the raster canvas. render_annotation skips annotations that are not
 * to be shown and then takes one of two ways. If the annotation has a normal appearance stream,
 * its content is interpreted into draw commands, fitted to the annotation's rectangle, clipped to
 * its box and executed. If it has none, or the content cannot be interpreted, draw_builtin draws a
 * plain shape chosen by subtype. Entries are read through helpers that give an empty result for a
 * missing key or a wrong type, so the drawing code works with defaults and checks sizes before it
 * indexes.
 */
#include "render/annotation_draw.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "content/interpreter.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "render/canvas.h"
#include "render/draw_font.h"
#include "render/executor.h"
#include "render/glyph_cache.h"
#include "render/text_draw.h"

namespace quira::renderer {

namespace {

using Rect4 = std::array<double, 4>;


// The numeric elements of an array, each resolved; empty for a non-array.
std::vector<double> numbers_of(const Document& doc, const PdfObject& value) {
  // Elements that are not numbers are left out, not replaced, so the result can be shorter than
  // the array; callers have to check its size.
  std::vector<double> out;
  const auto* items = doc.resolve(value).array_if();
  if (!items) return out;
  for (const PdfObject& item : *items)
    if (auto v = doc.resolve(item).number_if()) out.push_back(*v);
  return out;
}

// A missing key and a value that is not an array look the same to the caller: both give an empty
// vector.
std::vector<double> numbers_at(const Document& doc, const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? numbers_of(doc, *v) : std::vector<double>{};
}

// None for a missing key as well as for a value that is not a number, so callers add their default
// with value_or.
std::optional<double> number_at(const Document& doc, const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? doc.resolve(*v).number_if() : std::nullopt;
}

raster::StrokeStyle plain_stroke(double width) {
  raster::StrokeStyle s;
  s.line_width = width;
  return s;
}

// Takes x, y pairs and reads the first one unchecked, so v needs at least two values; callers that
// pass file data check for four. A last value without a partner is ignored: five values give two
// points.
Path polyline_path(const std::vector<double>& v, bool closed) {
  Path p;
  p.move_to(v[0], v[1]);
  for (std::size_t i = 2; i + 1 < v.size(); i += 2) p.line_to(v[i], v[i + 1]);
  if (closed) p.close();
  return p;
}

// Four cubic curves, one for each quarter, starting at the rightmost point. k is the share of the
// radius at which the control points lie along the tangent so that a cubic closely follows a
// quarter circle: about 5.5 units for a radius of 10. The corners may come in any order, since
// only the centre and absolute sizes are used.
Path ellipse_path(double x1, double y1, double x2, double y2) {
  constexpr double k = 0.5522847498;
  const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  const double rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
  Path p;
  p.move_to(cx + rx, cy);
  p.curve_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  p.curve_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  p.curve_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  p.curve_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  p.close();
  return p;
}

Rgba with_alpha(const std::array<double, 3>& c, double a) { return {c[0], c[1], c[2], a}; }

// The icon cell of a text note without appearance, in page units: it hangs
// below and right of the rectangle's top-left corner whatever the
// rectangle's size, as pdftoppm places it (mutool centres it on the
// rectangle).
constexpr double kNoteIconSize = 24;

Path polyline_of(std::initializer_list<double> xy, bool closed) {
  return polyline_path(std::vector<double>(xy), closed);
}

// One icon of the standard /Name values in a 24 x 24 cell, y up: outlines
// to stroke and shapes to fill. Names outside the standard set get "Note".
struct IconShapes {
  std::vector<Path> strokes, fills;
};

// Each result lists the strokes first and the fills second. Names are compared exactly, so another
// spelling or case gets the note sheet at the end.
IconShapes note_icon(std::string_view name) {
  if (name == "Comment")  // a speech bubble
    return {{polyline_of({3, 10, 3, 20, 21, 20, 21, 10, 12, 10, 7, 4, 8, 10}, true)}, {}};
  if (name == "Key")
    return {{ellipse_path(3.5, 11, 12.5, 20), polyline_of({11, 12.5, 20.5, 3}, false),
             polyline_of({17.5, 6, 20, 8.5}, false), polyline_of({14.5, 9, 16.5, 11}, false)},
            {}};
  if (name == "Help") {
    Path question;
    // The hook runs from the left over the top to the right and back down to the middle at (12,
    // 9); the filled ellipse below it is the dot.
    question.move_to(8.5, 15);
    question.curve_to(8.5, 19.5, 15.5, 19.5, 15.5, 15);
    question.curve_to(15.5, 12, 12, 12.5, 12, 9);
    return {{ellipse_path(2, 2, 22, 22), question}, {ellipse_path(10.8, 4.3, 13.2, 6.7)}};
  }
  if (name == "NewParagraph")
    return {{polyline_of({12, 21, 5, 10, 19, 10}, true), polyline_of({5, 5, 19, 5}, false)}, {}};
  if (name == "Paragraph")  // a pilcrow
    return {{polyline_of({12, 20, 12, 3}, false), polyline_of({17, 20, 17, 3}, false),
             polyline_of({9, 20, 19, 20}, false)},
            {ellipse_path(5, 11, 13, 20)}};
  if (name == "Insert")  // a caret
    return {{polyline_of({4, 4, 12, 20, 20, 4}, false)}, {}};
  return {{polyline_of({5, 3, 19, 3, 19, 21, 5, 21}, true), polyline_of({8, 16, 16, 16}, false),
           polyline_of({8, 12, 16, 12}, false), polyline_of({8, 8, 16, 8}, false)},
          {}};
}

// The cell is filled with the annotation's colour when it has one; the icon
// is drawn in grey over it, both at the annotation's opacity.
void draw_note_icon(Rasterizer& canvas, std::string_view name, double left, double top,
                    const std::optional<Rgba>& background, double opacity) {
  // Puts the cell's origin at its bottom-left corner, since y points up. With left 100 and top 700
  // the icon covers 100 to 124 across and 676 to 700 upwards.
  const Matrix cell{1, 0, 0, 1, left, top - kNoteIconSize};
  if (background) canvas.fill_rect_pdf(*background, left, top - kNoteIconSize, left + kNoteIconSize, top);
  const Rgba grey{0.55, 0.56, 0.53, opacity};
  raster::StrokeStyle style = plain_stroke(2);
  style.line_cap = raster::kRoundCap;
  style.line_join = raster::kRoundJoin;
  const IconShapes icon = note_icon(name);
  for (const Path& p : icon.fills) canvas.fill_path(p, grey, FillRule::NonZero, cell);
  for (const Path& p : icon.strokes) canvas.stroke_path(p, grey, style, cell);
}

void draw_line_annotation(Rasterizer& canvas, const PdfObject& annot, const Document& doc, const Rect4& r,
                          const Rgba& colour, double border) {
  const auto l = numbers_at(doc, annot, "L");
  // Without four numbers in L the line runs along the diagonal of the rectangle.
  double ax = r[0], ay = r[1], bx = r[2], by = r[3];
  if (l.size() >= 4) ax = l[0], ay = l[1], bx = l[2], by = l[3];
  // At least one unit, so that a border width of 0 does not make the line itself disappear.
  const double width = std::max(border, 1.0);
  const double ll = number_at(doc, annot, "LL").value_or(0);
  const double dx = bx - ax, dy = by - ay;
  const double length = std::hypot(dx, dy);
  // The length test also keeps the divisions below away from zero when both ends coincide.
  if (length > 1e-6 && std::fabs(ll) > 0.001) {
    // The line's direction turned a quarter to the left and scaled to ll. For a line from (0, 0)
    // to (100, 0) with LL 10 the offset is (0, 10): two leaders rise from the end points and the
    // line is drawn at y = 10. A negative LL puts it on the other side.
    const double ox = ll * -dy / length, oy = ll * dx / length;
    const double leader = std::max(0.75 * width, 0.75);
    canvas.draw_line_pdf(colour, ax, ay, ax + ox, ay + oy, leader);
    canvas.draw_line_pdf(colour, bx, by, bx + ox, by + oy, leader);
    ax += ox, ay += oy, bx += ox, by += oy;
  }
  canvas.draw_line_pdf(colour, ax, ay, bx, by, width);
}

// A zigzag of 3-unit steps, at most kMaxSquigglySteps of them. Steps beside
// the canvas count towards that limit but are not drawn.
void draw_squiggly(Rasterizer& canvas, const Rgba& colour, double x1, double x2, double y) {
  const double left = std::min(x1, x2), right = std::max(x1, x2);
  // The negated comparisons also return for NaN, and a scale that passes can be divided by below.
  if (!(right > left) || !(canvas.scale > 0)) return;
  // The canvas's span in page units, widened by one step on both sides so that a step that is
  // partly visible is still drawn.
  const double visible_left = canvas.origin_x - 3;
  const double visible_right = canvas.origin_x + canvas.width() / canvas.scale + 3;
  std::size_t steps = 0;
  if (left < visible_left) {
    // Skips the whole steps left of the canvas at once but counts them, so that the zigzag keeps
    // its phase. With left 0 and visible_left 100, unseen is 33: drawing starts at x = 99 with
    // step 33, a falling one.
    const double unseen = std::floor((visible_left - left) / 3);
    // Tested as a double before the cast, because converting a value that size_t cannot hold is
    // undefined. At the limit there would be no steps left to draw anyway.
    if (!(unseen < static_cast<double>(kMaxSquigglySteps))) return;
    steps = static_cast<std::size_t>(unseen);
  }
  const double end = std::min(right, visible_right);
  for (double x = left + 3.0 * static_cast<double>(steps); x < end && steps < kMaxSquigglySteps; ++steps) {
    // Cut at the annotation's right edge, so a width of 10 gives three full steps and one of a
    // single unit.
    const double next = std::min(x + 3, right);
    if (!(next > x)) break;  // 3 units no longer move a huge coordinate
    const bool rising = steps % 2 == 0;
    canvas.draw_line_pdf(colour, x, rising ? y : y + 1.5, next, rising ? y + 1.5 : y, 1);
    x = next;
  }
}

void draw_builtin(Rasterizer& canvas, const PdfObject& annot, const Document& doc, std::string_view subtype,
                  const Rect4& r) {
  const double a = number_at(doc, annot, "CA").value_or(1);
  // The fallback serves only a C that is missing or not an array. An array with fewer than three
  // numbers gives yellow whatever the fallback is.
  auto stroke_colour = [&](std::array<double, 3> fallback) {
    const PdfObject* c = annot.get("C");
    if (!c || !doc.resolve(*c).is_array()) return fallback;
    const auto v = numbers_of(doc, *c);
    if (v.size() >= 3) return std::array<double, 3>{v[0], v[1], v[2]};
    return std::array<double, 3>{1, 1, 0};
  };
  const double x1 = r[0], y1 = r[1], x2 = r[2], y2 = r[3];

  if (subtype == "Text") {
    // Stays empty without a C array; the icon then has no filled cell behind it.
    std::optional<Rgba> background;
    if (const PdfObject* c = annot.get("C"); c && doc.resolve(*c).is_array())
      background = with_alpha(stroke_colour({1, 1, 0}), a);
    draw_note_icon(canvas, annot.get_name("Name").value_or("Note"), x1, y2, background, a);
  } else if (subtype == "FreeText") {
    canvas.stroke_rect_pdf(with_alpha(stroke_colour({0, 0, 0}), std::min(a, 0.6)), x1, y1, x2, y2, 1);
    canvas.fill_rect_pdf({1, 1, 0.9, 0.3}, x1, y1, x2, y2);
  } else if (subtype == "Line") {
    draw_line_annotation(canvas, annot, doc, r, with_alpha(stroke_colour({0.85, 0.1, 0.1}), a),
                         annot_border_width(annot, doc));
  } else if (subtype == "Square") {
    const double w = annot_border_width(annot, doc);
    // The interior goes first so that the border lies over it. A border width of 0 means no border
    // here, unlike for lines and polygons, which have a minimum width.
    if (auto ic = annot_interior_color(annot, doc)) canvas.fill_rect_pdf(with_alpha(*ic, a), x1, y1, x2, y2);
    if (w > 0) canvas.stroke_rect_pdf(with_alpha(stroke_colour({1, 0, 0}), a), x1, y1, x2, y2, w);
  } else if (subtype == "Circle") {
    const double w = annot_border_width(annot, doc);
    const Path p = ellipse_path(x1, y1, x2, y2);
    if (auto ic = annot_interior_color(annot, doc))
      canvas.fill_path(p, with_alpha(*ic, a), FillRule::NonZero, Matrix::identity());
    if (w > 0) canvas.stroke_path(p, with_alpha(stroke_colour({1, 0, 0}), a), plain_stroke(w), Matrix::identity());
  } else if (subtype == "Polygon" || subtype == "PolyLine") {
    const auto v = numbers_at(doc, annot, "Vertices");
    // Two points are the least that make a line, and polyline_path relies on the first one being
    // there.
    if (v.size() < 4) return;
    const bool closed = subtype == "Polygon";
    const Path p = polyline_path(v, closed);
    // Only a Polygon is filled; an interior colour on a PolyLine has no effect.
    if (closed)
      if (auto ic = annot_interior_color(annot, doc))
        canvas.fill_path(p, with_alpha(*ic, a), FillRule::NonZero, Matrix::identity());
    canvas.stroke_path(p, with_alpha(stroke_colour({1, 0, 0}), a),
                       plain_stroke(std::max(annot_border_width(annot, doc), 1.0)), Matrix::identity());
  } else if (subtype == "Highlight") {
    // The opacity is capped so that what lies under the highlight still shows through.
    const Rgba colour = with_alpha(stroke_colour({1, 1, 0}), std::min(a, 0.35));
    const auto q = numbers_at(doc, annot, "QuadPoints");
    // Without one complete set of corners the whole rectangle is highlighted.
    if (q.size() < 8) {
      canvas.fill_rect_pdf(colour, x1, y1, x2, y2);
      return;
    }
    // Eight numbers give the four corners of one marked area. Its bounds are filled, so the order
    // of the corners does not matter and a slanted area becomes an upright box. A rest of fewer
    // than eight is ignored: 20 numbers give two boxes.
    for (std::size_t i = 0; i + 8 <= q.size(); i += 8) {
      const double xs[4] = {q[i], q[i + 2], q[i + 4], q[i + 6]};
      const double ys[4] = {q[i + 1], q[i + 3], q[i + 5], q[i + 7]};
      canvas.fill_rect_pdf(colour, *std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
                           *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4));
    }
  } else if (subtype == "Underline") {
    // Underline, StrikeOut and Squiggly take their position from the rectangle alone and draw one
    // line across its width.
    canvas.draw_line_pdf(with_alpha(stroke_colour({0, 0, 1}), a), x1, y1, x2, y1, 1);
  } else if (subtype == "StrikeOut") {
    const double mid = (y1 + y2) / 2;
    canvas.draw_line_pdf(with_alpha(stroke_colour({1, 0, 0}), a), x1, mid, x2, mid, 1.5);
  } else if (subtype == "Squiggly") {
    draw_squiggly(canvas, with_alpha(stroke_colour({1, 0.4, 0}), a), x1, x2, y1);
  } else if (subtype == "Ink") {
    const Rgba colour = with_alpha(stroke_colour({0, 0, 0.8}), a);
    const double width = std::max(annot_border_width(annot, doc), 1.5);
    const PdfObject* ink = annot.get("InkList");
    const auto* strokes = ink ? doc.resolve(*ink).array_if() : nullptr;
    if (!strokes) return;
    // Each entry is a stroke of its own, not joined to the next. One with fewer than two points is
    // skipped without losing the others.
    for (const PdfObject& s : *strokes) {
      const auto v = numbers_of(doc, s);
      if (v.size() < 4) continue;
      canvas.stroke_path(polyline_path(v, false), colour, plain_stroke(width), Matrix::identity());
    }
  } else if (subtype == "Redact") {
    // A tinted box with its outline and both diagonals, in fixed colours: neither C nor CA changes
    // them.
    canvas.fill_rect_pdf({1, 0, 0, 0.15}, x1, y1, x2, y2);
    canvas.stroke_rect_pdf({1, 0, 0, 0.6}, x1, y1, x2, y2, 2);
    canvas.draw_line_pdf({1, 0, 0, 0.6}, x1, y1, x2, y2, 1);
    canvas.draw_line_pdf({1, 0, 0, 0.6}, x1, y2, x2, y1, 1);
  }
}

// None when the content cannot be interpreted.
std::optional<DisplayList> interpret_appearance(const Document& doc, const PdfObject& appearance,
                                                ByteView content) {
  const PdfObject* resources = appearance.get("Resources");
  ContentStreamInterpreter interpreter(doc, resources ? std::optional<PdfObject>(*resources) : std::nullopt);
  // Only a PdfError becomes none, and then nothing of the appearance is drawn, not even the part
  // before the error; other exceptions pass through.
  try {
    return interpreter.interpret(content);
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

}  // namespace

// The W of BS comes first, then the third element of Border, then 1.5. A BS without a numeric W
// does not end the search: with Border [0 0 3] the width is still 3. Negative widths become 0.
double annot_border_width(const PdfObject& annotation, const Document& doc) {
  if (const PdfObject* bs = annotation.get("BS")) {
    const PdfObject& dict = doc.resolve(*bs);
    if (dict.dict_if())
      if (auto w = number_at(doc, dict, "W")) return std::max(*w, 0.0);
  }
  if (const PdfObject* border = annotation.get("Border")) {
    const auto* items = doc.resolve(*border).array_if();
    if (items && items->size() > 2)
      if (auto w = doc.resolve((*items)[2]).number_if()) return std::max(*w, 0.0);
  }
  return 1.5;
}

// The number of components decides how they are read: one is grey, three are RGB, four are CMYK.
// For example 0 1 1 0 gives {1, 0, 0}, pure red. Other counts, the empty array among them, mean no
// fill.
std::optional<std::array<double, 3>> annot_interior_color(const PdfObject& annotation, const Document& doc) {
  const PdfObject* ic = annotation.get("IC");
  if (!ic || !doc.resolve(*ic).is_array()) return std::nullopt;
  const auto v = numbers_of(doc, *ic);
  switch (v.size()) {
    case 1:
      return std::array<double, 3>{v[0], v[0], v[0]};
    case 3:
      return std::array<double, 3>{v[0], v[1], v[2]};
    case 4:
      return std::array<double, 3>{(1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3])};
    default:
      return std::nullopt;
  }
}

// N is either the stream itself or a dictionary of streams by state. AS picks the state; without
// AS, "Yes" and then "On" are tried. An AS that names no entry gives null instead of another
// state's picture, and the caller goes on to draw_builtin.
const PdfObject* normal_appearance(const PdfObject& annotation, const Document& doc) {
  const PdfObject* ap = annotation.get("AP");
  if (!ap) return nullptr;
  const PdfObject& ap_dict = doc.resolve(*ap);
  if (!ap_dict.dict_if()) return nullptr;
  const PdfObject* n = ap_dict.get("N");
  if (!n) return nullptr;
  const PdfObject& normal = doc.resolve(*n);
  if (normal.is_stream()) return &normal;
  if (!normal.dict_if()) return nullptr;
  const PdfObject* entry = nullptr;
  if (auto state = annotation.get_name("AS")) {
    entry = normal.get(*state);
  } else {
    entry = normal.get("Yes");
    if (!entry) entry = normal.get("On");
  }
  if (!entry) return nullptr;
  const PdfObject& stream = doc.resolve(*entry);
  return stream.is_stream() ? &stream : nullptr;
}

namespace {

// An array that is missing or too short gives the identity, and a single element that is not a
// number takes the identity's value for its place.
Matrix form_matrix(const PdfObject& appearance) {
  const PdfObject* v = appearance.get("Matrix");
  const auto* items = v ? v->array_if() : nullptr;
  if (!items || items->size() < 6) return Matrix::identity();
  double m[6];
  for (int i = 0; i < 6; ++i) m[i] = (*items)[i].number_if().value_or(i == 0 || i == 3 ? 1 : 0);
  return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

// Without a BBox the box has the rectangle's size and starts at the origin, so under an identity
// form matrix the content is moved but not scaled. The corners are returned as written, not
// sorted; both callers allow for that.
Rect4 form_bbox(const PdfObject& appearance, const Rect4& rect) {
  const PdfObject* v = appearance.get("BBox");
  const auto* items = v ? v->array_if() : nullptr;
  if (!items || items->size() < 4)
    return {0, 0, std::fabs(rect[2] - rect[0]), std::fabs(rect[3] - rect[1])};
  Rect4 b;
  for (int i = 0; i < 4; ++i) b[i] = (*items)[i].number_if().value_or(0);
  return b;
}

}  // namespace

// Applies the form matrix, then scales and shifts the resulting box onto the rectangle. With BBox
// 0 0 100 50, no Matrix and Rect 200 300 400 350, sx is 2, sy is 1 and the shift is (200, 300), so
// the form's point (50, 25) lands on (300, 325).
Matrix appearance_matrix(const PdfObject& appearance, const Rect4& rect) {
  const Matrix m = form_matrix(appearance);
  const Rect4 b = form_bbox(appearance, rect);
  // The box as the form matrix places it: the bounds of its four corners.
  const Point corners[4] = {m.transform(b[0], b[1]), m.transform(b[2], b[1]), m.transform(b[0], b[3]),
                            m.transform(b[2], b[3])};
  // All four corners are needed because the matrix may rotate: a box 0 0 100 50 turned a quarter
  // to the left has the bounds -50 to 0 across and 0 to 100 upwards.
  double bx0 = corners[0].x, by0 = corners[0].y, bx1 = bx0, by1 = by0;
  for (const Point& p : corners) {
    bx0 = std::min(bx0, p.x), bx1 = std::max(bx1, p.x);
    by0 = std::min(by0, p.y), by1 = std::max(by1, p.y);
  }
  const double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
  const double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
  // A box with next to no width or height cannot be stretched to fit; the factor stays 1 and the
  // box is only shifted.
  const double sx = std::fabs(bx1 - bx0) > 0.001 ? (rx1 - rx0) / (bx1 - bx0) : 1;
  const double sy = std::fabs(by1 - by0) > 0.001 ? (ry1 - ry0) / (by1 - by0) : 1;
  const Matrix fit{sx, 0, 0, sy, rx0 - bx0 * sx, ry0 - by0 * sy};
  // The form matrix has to act first, since fit was worked out from the box as m had already
  // placed it.
  return Matrix::concat(m, fit);
}

// Wraps the content in Save and Restore so that its clip ends with it; the three extra places are
// for Save, Clip and Restore.
DisplayList appearance_commands(const PdfObject& appearance, const Rect4& rect, const DisplayList& content) {
  const Matrix f = appearance_matrix(appearance, rect);
  const Rect4 b = form_bbox(appearance, rect);
  DisplayList out;
  out.reserve(content.size() + 3);
  out.emplace_back(DrawCommand::Save{});
  Path clip;
  // The clip is given in the form's own coordinates and carried to the page by f, as the content
  // is. Sorting the corners here keeps its width and height from being negative.
  clip.rect(std::min(b[0], b[2]), std::min(b[1], b[3]), std::fabs(b[2] - b[0]), std::fabs(b[3] - b[1]));
  out.emplace_back(DrawCommand::Clip{std::move(clip), f, FillRule::NonZero});
  // The matrix goes into each command, so the list can be executed without setting a transform on
  // the canvas first.
  for (const DrawCommand& c : content) out.push_back(graphics::apply_transform_to_command(c, f));
  out.emplace_back(DrawCommand::Restore{});
  return out;
}

void render_annotation(Rasterizer& canvas, const PdfObject& annotation, const Document& doc,
                       const std::vector<std::string>& cjk_font_dirs) {
  const std::string subtype(annotation.get_name("Subtype").value_or(""));
  // Of the PDF annotation flags, 2 is Hidden and 32 is NoView; either one keeps the annotation off
  // the canvas. A missing or non-integer F hides nothing.
  if (const PdfObject* f = annotation.get("F"))
    if (auto flags = doc.resolve(*f).integer_if(); flags && (*flags & (2 | 32))) return;
  if (subtype == "Popup") return;
  const auto r = numbers_at(doc, annotation, "Rect");
  // Without a full rectangle there is nowhere to place even an appearance stream, so nothing is
  // drawn.
  if (r.size() < 4) return;
  const Rect4 rect{r[0], r[1], r[2], r[3]};

  if (const PdfObject* appearance = normal_appearance(annotation, doc)) {
    const Stream& stream = appearance->as_stream();
    const Bytes content = doc.decompress_stream_if_needed(stream.dict, stream.data.view());
    const auto interpreted = interpret_appearance(doc, *appearance, content);
    if (!interpreted) {
      draw_builtin(canvas, annotation, doc, subtype, rect);
      return;
    }
    const DisplayList list = appearance_commands(*appearance, rect, *interpreted);
    // Fonts the appearance embeds draw as they do on the page.
    const EmbeddedFontMap fonts = build_embedded_font_cache(font_records_of(list));
    // The context takes the addresses of fonts and glyphs, so both have to live until
    // execute_commands returns.
    GlyphCache glyphs;
    const RenderContext context{doc, 0, &fonts, &glyphs, nullptr, 1, &cjk_font_dirs};
    // Unbalanced content inside the appearance must not leave its clip or
    // groups on the canvas for the annotations after it.
    const std::size_t saved = canvas.saved_state_count();
    const std::size_t groups = canvas.open_group_count();
    execute_commands(canvas, list, context);
    while (canvas.open_group_count() > groups) canvas.end_group();
    while (canvas.saved_state_count() > saved) canvas.restore_state();
    return;
  }
  draw_builtin(canvas, annotation, doc, subtype, rect);
}

}  // namespace quira::renderer

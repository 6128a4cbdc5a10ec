// Text showing: the text-state operators, the font record of a resource
// name, and one Text entry per shown string with its advances.
#include "content/interpreter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/type3.h"
#include "pdf/document.h"

namespace quira {

namespace {

using graphics::num_f64;

Matrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }

// An operator written without its operand sets the fallback rather than keeping the old value.
double operand_or(std::span<const Token> o, double fallback) { return o.empty() ? fallback : num_f64(o[0]); }

// The standard face a Type 3 font is named after, fixed pitch before serif.
std::string type3_base_name(const fonts::FontStyleHint& s) {
  static constexpr const char* kNames[3][4] = {
      {"Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique"},
      {"Times-Roman", "Times-Italic", "Times-Bold", "Times-BoldItalic"},
      {"Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique"},
  };
  // Rows are families and columns are styles, bold counting 2 and italic 1: a serif, bold italic
  // hint gives row 1, column 3, Times-BoldItalic.
  int family = s.monospace ? 0 : s.serif ? 1 : 2;
  int style = (s.bold ? 2 : 0) + (s.italic ? 1 : 0);
  return kNames[family][style];
}

// Starts from the line matrix, not the text matrix, so the advances of strings already shown on
// the line are dropped. With a leading of 14 the new line begins 14 units below the start of the
// old one.
void next_line(TextState& t) {
  t.text_line_matrix = Matrix::concat(translate(0, -t.leading), t.text_line_matrix);
  t.text_matrix = t.text_line_matrix;
}

// The offset is concatenated ahead of the line matrix, so it is measured in that matrix's own
// units and turns and scales with it.
void move_line(TextState& t, double tx, double ty) {
  t.text_line_matrix = Matrix::concat(translate(tx, ty), t.text_line_matrix);
  t.text_matrix = t.text_line_matrix;
}

}  // namespace

namespace graphics {

bool is_vertical_font(const PdfFontWidths& font) {
  const auto& cid = font.glyph_map.cid;
  return cid && cid->cmap && cid->cmap->wmode == 1;
}

// Moves only the text matrix; the line matrix keeps the line's start for the next T* or Td.
// Vertical fonts move along y, others along x.
void advance_text_cursor_widths(TextState& text, std::span<const double> advances, bool vertical) {
  double s = 0;
  for (double a : advances) s += a;
  text.text_matrix = Matrix::concat(vertical ? translate(0, s) : translate(s, 0), text.text_matrix);
}

}  // namespace graphics

graphics::FontRecord ContentStreamInterpreter::resolve_pdf_font_widths(std::string_view name) {
  return font_cache_.resolve_pdf_font_widths(*doc_, resources_ ? &*resources_ : nullptr, name);
}

// Builds one Text entry from the state as it stands at the string's start. It leaves the text
// state alone; show_string moves the cursor afterwards.
void ContentStreamInterpreter::emit_text_with_font(DisplayList& out, const graphics::DecodedText& shown,
                                                   const GraphicsState& gs, const TextState& ts,
                                                   const graphics::PdfFontWidths& font) {
  const std::int32_t mode = ts.render_mode;
  // Modes 1 and 5 stroke without filling, so the entry's main colour is the stroke's. The stroke
  // colour is also recorded separately further down.
  const bool stroked_color = mode == 1 || mode == 5;
  Rgba color = graphics::painted_color(gs, stroked_color ? gs.stroke_color : gs.fill_color,
                                       stroked_color ? gs.stroke_alpha : gs.fill_alpha);
  // Nearly transparent text gives no entry, but its advance still counts, since show_string moves
  // the cursor either way.
  if (mode <= 2 && color.a < 0.01) return;
  // Modes from 4 up add glyphs to the clip; the flag makes the closing ET emit EndTextClip. Type 3
  // text does not set it.
  if (mode >= 4 && !font.is_type3) text_clip_pending_ = true;

  DrawCommand::Text entry;
  entry.text = shown.utf8();
  entry.font = ts.font;
  if (font.is_type3) {
    entry.base_font = type3_base_name(font.style_hints());
  } else {
    const PdfObject* dict = resource_entry("Font", ts.font);
    auto base = dict ? dict->get_name("BaseFont") : std::nullopt;
    // The font dictionary in the resources wins, then the name in the font record, then Helvetica,
    // so the entry has a face to fall back on.
    entry.base_font = base ? std::string(*base) : !font.base_font.empty() ? font.base_font : "Helvetica";
  }
  entry.advances = shown.advances;
  entry.codes = shown.codes;
  entry.glyph_ids = shown.glyph_ids;
  entry.style = {gs.dash_array, gs.line_width, gs.miter_limit, gs.dash_phase, gs.line_cap, gs.line_join};
  entry.font_size = ts.font_size;
  entry.color = color;
  entry.ctm = gs.ctm;
  // The rise shifts only the entry's matrix. Writing it into the text state would add it again
  // with each string.
  entry.text_matrix = std::abs(ts.rise) > 1e-9 ? Matrix::concat(translate(0, ts.rise), ts.text_matrix) : ts.text_matrix;
  entry.stroke_color = graphics::painted_color(gs, gs.stroke_color, gs.stroke_alpha);
  entry.render_mode = mode;
  const bool encoding_cmap = font.glyph_map.cid && font.glyph_map.cid->cmap;
  entry.composite = font.is_cid;
  entry.cid = (encoding_cmap || font.is_cid) && !font.is_type3;
  entry.type3 = font.is_type3;
  entry.vertical = graphics::is_vertical_font(font);
  entry.horizontal_scaling = ts.horizontal_scaling;
  entry.char_spacing = ts.char_spacing;
  if (font.is_type3)
    entry.type3_run = graphics::type3_glyph_run(*this, budget_->type3_glyphs, font, ts.font, shown.codes);
  // The cached record is attached only if it is the very object this text was decoded with;
  // otherwise the entry goes out without one.
  if (auto record = font_cache_.find(ts.font); record.get() == &font) entry.font_record = std::move(record);
  append(out, std::move(entry));
}

// The order matters: the entry must take the text matrix before the advances move it, or the
// string would be drawn from its own end.
void ContentStreamInterpreter::show_string(const std::string& bytes, InterpState& state, DisplayList& out) {
  graphics::FontRecord font = resolve_pdf_font_widths(state.text.font);
  graphics::DecodedText shown = graphics::decode_text_string(bytes, *font, state.text);
  emit_text_with_font(out, shown, state.graphics, state.text, *font);
  graphics::advance_text_cursor_widths(state.text, shown.advances, graphics::is_vertical_font(*font));
}

// Operators with several operands do nothing when the count is wrong, while the single-number ones
// fall back to their defaults.
void ContentStreamInterpreter::run_text_operator(std::string_view op, std::span<const Token> o, InterpState& state,
                                                 DisplayList& out) {
  TextState& t = state.text;
  if (op == "BT") {
    state.in_text_object = true;
    t.text_matrix = t.text_line_matrix = Matrix::identity();
  } else if (op == "ET") {
    state.in_text_object = false;
    // The flag is cleared here, so a later text object that clips nothing emits no EndTextClip.
    if (text_clip_pending_) {
      text_clip_pending_ = false;
      append(out, DrawCommand::EndTextClip{});
    }
  } else if (op == "Tc") {
    t.char_spacing = operand_or(o, 0);
  } else if (op == "Tw") {
    t.word_spacing = operand_or(o, 0);
  } else if (op == "Tz") {
    t.horizontal_scaling = operand_or(o, 100);
  } else if (op == "TL") {
    t.leading = operand_or(o, 0);
  } else if (op == "Ts") {
    t.rise = operand_or(o, 0);
  } else if (op == "Tr") {
    std::int64_t mode = o.empty() ? 0 : graphics::operand_int(o[0]);
    // Clamped to the range of the 32-bit field so that the cast keeps the value's sign and size;
    // values outside the defined modes are not filtered here.
    t.render_mode = static_cast<std::int32_t>(std::clamp<std::int64_t>(
        mode, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  } else if (op == "Tf") {
    if (o.size() == 2) {
      if (const auto* name = o[0].name_if()) t.font = *name;
      t.font_size = num_f64(o[1]);
    }
  } else if (op == "Td" || op == "TD") {
    if (o.size() == 2) {
      // TD also sets the leading to the negated y offset: after "0 -14 TD" the leading is 14, and
      // T* goes down another 14.
      if (op == "TD") t.leading = -num_f64(o[1]);
      move_line(t, num_f64(o[0]), num_f64(o[1]));
    }
  } else if (op == "Tm") {
    if (o.size() == 6) {
      t.text_matrix = t.text_line_matrix = {num_f64(o[0]), num_f64(o[1]), num_f64(o[2]),
                                            num_f64(o[3]), num_f64(o[4]), num_f64(o[5])};
    }
  } else if (op == "T*") {
    next_line(t);
  } else if (op == "Tj") {
    if (!o.empty() && o[0].string_if()) show_string(*o[0].string_if(), state, out);
  } else if (op == "TJ") {
    const auto* items = o.empty() ? nullptr : o[0].array_if();
    if (!items) return;
    for (const auto& item : *items) {
      if (const auto* bytes = item.string_if()) {
        show_string(*bytes, state, out);
        continue;
      }
      // Numbers are thousandths of the font size and are subtracted. At size 10 and scaling 100,
      // 120 moves the cursor by -1.2 and -250 by 2.5. Horizontal scaling applies only to
      // horizontal fonts.
      double n = num_f64(item);
      const bool vertical = graphics::is_vertical_font(*resolve_pdf_font_widths(t.font));
      Matrix move = vertical ? translate(0, -n / 1000 * t.font_size)
                             : translate(-n / 1000 * t.font_size * t.horizontal_scaling / 100, 0);
      t.text_matrix = Matrix::concat(move, t.text_matrix);
    }
  } else if (op == "'") {
    next_line(t);
    if (!o.empty() && o[0].string_if()) show_string(*o[0].string_if(), state, out);
  } else if (op == "\"") {
    if (o.size() == 3) {
      // Both spacings are set before the string is shown, so they shape its advances, and they
      // stay in force afterwards.
      t.word_spacing = num_f64(o[0]);
      t.char_spacing = num_f64(o[1]);
      next_line(t);
      if (o[2].string_if()) show_string(*o[2].string_if(), state, out);
    }
  }
}

}  // namespace quira

/*
 * Works out where the glyphs of a text-showing instruction land on the page and rewrites the
 * instruction without the covered ones. show_text turns the operands into strings and numbers and
 * hands them in order to TextWalk, which measures a glyph, asks glyph_covered about its box, and
 * then keeps the bytes or turns the advance into an adjustment. The text matrix in run.gs is
 * shared with the rest of the run and moves past kept and removed glyphs alike, so instructions
 * have to arrive in stream order. If nothing was removed the instruction is copied; otherwise
 * tj_text writes a TJ in its place.
 */
#include "markup/redact_text.h"

#include <cmath>

#include "content/interpreter.h"
#include "markup/path_geometry.h"
#include "markup/redactor.h"

namespace quira::redaction {

namespace {

using graphics::PdfFontWidths;

// The step starts from the line matrix, not from where the last glyph ended, and both matrices are
// set so that the next line move starts from this line.
void next_line(Gs& g) {
  g.tlm = Matrix::concat(Matrix::translation(0, -g.leading), g.tlm);
  g.tm = g.tlm;
}

// A piece of the rewritten TJ array: string bytes or a positioning number.
struct Piece {
  bool is_number = false;
  double number = 0;
  std::string bytes;
};

struct Glyph {
  Rect box{};
  double advance = 0;  // along the writing direction, text space
};

// Glyph space to text space: the font matrix of a Type 3 font, else 1/1000.
// `em` is the glyph-space height of one text-space unit along y, signed,
// so that the -0.22..0.85 band keeps its place under a flipped matrix.
struct GlyphSpace {
  Matrix matrix{0.001, 0, 0, 0.001, 0, 0};
  double em = 1000;
};

// A Type 3 matrix of 0.01 0 0 -0.01 gives em = -100: the band runs from 22 to -85 in glyph units,
// which the matrix turns back into -0.22 to 0.85.
GlyphSpace glyph_space(const PdfFontWidths& font) {
  if (!font.is_type3) return {};
  const auto& m = font.font_matrix;
  GlyphSpace s{{m[0], m[1], m[2], m[3], m[4], m[5]}, 1000};
  const double det = m[0] * m[3] - m[1] * m[2];
  // With no y scale, as in a matrix turned by 90 degrees, the root of the determinant stands in
  // for it; a matrix that collapses the glyph altogether is replaced by the 1/1000 default.
  if (std::abs(m[3]) > 1e-12)
    s.em = 1 / m[3];
  else if (std::abs(det) > 1e-24)
    s.em = 1 / std::sqrt(std::abs(det));
  else
    s = {};
  return s;
}

// All four corners are transformed because under rotation or skew two opposite ones no longer
// bound the box.
Rect box_of(const Matrix& m, double x0, double y0, double x1, double y1) {
  return *bounds_of({m.transform(x0, y0), m.transform(x1, y0), m.transform(x0, y1), m.transform(x1, y1)});
}

// The box and advance of one code, with the text state before it is shown.
Glyph measure(const PdfFontWidths& font, const GlyphSpace& space, bool vertical, std::uint32_t code,
              std::uint32_t cid, std::size_t length, const Gs& g) {
  const double th = g.horiz_scale / 100;
  const double w = font.char_width(cid);
  // Word spacing belongs to the single-byte code 32; a two-byte code of the same value gets none.
  const double word = code == 32 && length == 1 ? g.word_spacing : 0;
  const Matrix text_to_page =
      Matrix::concat(Matrix::concat({g.font_size * th, 0, 0, g.font_size, 0, g.rise}, g.tm), g.ctm);
  Glyph out;
  if (vertical) {
    // Without an entry of its own, a glyph hangs from the middle of its width. With defaults of
    // 880 and -1000 and a width of 1000, the box spans -0.5 to 0.5 across and -1.10 to -0.03 along
    // y, and at size 12 the advance is -12 plus spacing.
    double w1y = font.default_vertical[1], vy = font.default_vertical[0], vx = w * 0.5;
    if (auto vm = font.vertical_metrics.find(cid)) {
      w1y = vm->w1y;
      vx = vm->vx;
      vy = vm->vy;
    }
    w1y /= 1000, vx /= 1000, vy /= 1000;
    out.box = box_of(text_to_page, -vx, -vy - 0.22, -vx + w / 1000, -vy + 0.85);
    out.advance = w1y * g.font_size + g.char_spacing + word;
    return out;
  }
  const Matrix glyph_to_page = Matrix::concat(space.matrix, text_to_page);
  out.box = box_of(glyph_to_page, 0, -0.22 * space.em, w, 0.85 * space.em);
  // Horizontal scaling applies to the spacings as well as the width: width 500 at size 12 and no
  // spacing gives 6, or 3 at a scale of 50.
  out.advance = (w * space.matrix.a * g.font_size + g.char_spacing + word) * th;
  return out;
}

void move_along(Gs& g, bool vertical, double amount) {
  g.tm = Matrix::concat(vertical ? Matrix::translation(0, amount) : Matrix::translation(amount, 0), g.tm);
}

// Neighbouring kept glyphs share one string; a new one starts only after a number.
void append_bytes(std::vector<Piece>& pieces, std::string_view bytes) {
  if (pieces.empty() || pieces.back().is_number) pieces.push_back({});
  pieces.back().bytes.append(bytes);
}

void flush_adjustment(std::vector<Piece>& pieces, double& pending) {
  if (std::abs(pending) > 1e-9) pieces.push_back({true, pending, {}});
  pending = 0;
}

std::string tj_text(const std::string& prefix, const std::vector<Piece>& pieces) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = prefix + "[";
  for (const Piece& p : pieces) {
    if (p.is_number) {
      out += ' ' + fmt_num(p.number) + ' ';
      continue;
    }
    out += '<';
    for (unsigned char c : p.bytes) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += '>';
  }
  return out + "] TJ\n";
}

// Walks the shown items, moving the text position, and collects the kept
// glyphs with the adjustments that stand in for the removed ones.
struct TextWalk {
  Run& run;
  const PdfFontWidths& font;
  GlyphSpace space;
  bool vertical;
  std::vector<Piece> pieces;
  double pending = 0;
  std::uint64_t removed = 0;

  // TJ numbers are subtracted, in thousandths of the font size: -250 at size 12 moves the text
  // forward by 3. The number also joins pending, so it merges with the advances of removed glyphs
  // around it.
  void number(double n) {
    Gs& g = run.gs;
    move_along(g, vertical, vertical ? -n / 1000 * g.font_size : -n / 1000 * g.font_size * g.horiz_scale / 100);
    pending += n;
  }

  void string(std::string_view bytes) {
    const auto* cmap = font.glyph_map.cid ? font.glyph_map.cid->cmap.get() : nullptr;
    std::vector<CMap::Code> codes;
    if (font.is_cid) {
      codes = font.decode_cid_codes(as_bytes(bytes));
    } else {
      codes.reserve(bytes.size());
      for (unsigned char b : bytes) codes.push_back({b, 1});
    }
    std::size_t at = 0;
    for (const auto& [code, length] : codes) {
      // A last code may claim more bytes than the string has left; the clamp keeps the offset
      // inside the string, which substr requires.
      const std::size_t len = std::min<std::size_t>(length, bytes.size() - at);
      const std::uint32_t cid = font.is_cid && cmap ? cmap->cid_for_code(code) : code;
      glyph(measure(font, space, vertical, code, cid, length, run.gs), bytes.substr(at, len));
      at += len;
    }
  }

  void glyph(const Glyph& gl, std::string_view bytes) {
    Gs& g = run.gs;
    if (glyph_covered(gl.box, run.redactor.rects)) {
      ++removed;
      const double scale = vertical ? g.font_size : g.font_size * g.horiz_scale / 100;
      // The inverse of number(): an advance of 6 at size 12 becomes -500, which moves the text by
      // the same 6. The advance includes character and word spacing, since these vanish with the
      // glyph. At a scale near zero no number could express the move.
      if (std::abs(scale) > 1e-9) pending += -gl.advance * 1000 / scale;
    } else {
      flush_adjustment(pieces, pending);
      append_bytes(pieces, bytes);
    }
    move_along(g, vertical, gl.advance);
  }
};

// A composite font without a glyph map keeps its CMap's name only; other
// readers still write Identity-V text downwards, so the boxes must follow.
bool is_vertical(const PdfFontWidths& font) {
  return graphics::is_vertical_font(font) || (font.is_cid && !font.glyph_map.cid && font.cmap_name == "Identity-V");
}

}  // namespace

bool is_text_showing(std::string_view op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// An area is judged by itself, without adding up overlaps. For a 10 by 10 box, a strip of 2 by 10
// is exactly a fifth and covers it; a thinner strip does so only if it contains the centre.
bool glyph_covered(const Rect& g, const std::vector<Rect>& rects) {
  const double area = (g[2] - g[0]) * (g[3] - g[1]);
  const double cx = (g[0] + g[2]) / 2, cy = (g[1] + g[3]) / 2;
  for (const Rect& r : rects) {
    const bool centre_in = r[0] <= cx && cx <= r[2] && r[1] <= cy && cy <= r[3];
    if (!(area > 1e-9)) {
      if (centre_in) return true;
      continue;
    }
    const double w = std::min(g[2], r[2]) - std::max(g[0], r[0]);
    const double h = std::min(g[3], r[3]) - std::max(g[1], r[1]);
    if (w > 0 && h > 0 && (w * h >= 0.2 * area || centre_in)) return true;
  }
  return false;
}

void show_text(Run& run, const Instr& in) {
  if (run.redactor.images_only || in.operands.empty()) return run.copy(in);
  Gs& g = run.gs;
  const std::size_t n = in.operands.size();
  std::string prefix;
  if (in.op == "'") {
    next_line(g);
    prefix = "T* ";
  } else if (in.op == "\"") {
    if (n < 3) return run.copy(in);
    const double aw = num(in.operands[n - 3]), ac = num(in.operands[n - 2]);
    g.word_spacing = aw;
    g.char_spacing = ac;
    next_line(g);
    // TJ neither sets spacing nor starts a line, so the effects of the quote operator are written
    // out before it, in the order the state above took them.
    prefix = fmt_num(aw) + " Tw " + fmt_num(ac) + " Tc T* ";
  }
  const Tok& shown = in.operands.back().tok;
  std::vector<const Tok*> items;
  if (in.op == "TJ") {
    if (const auto* array = shown.array_if())
      for (const Tok& t : *array) items.push_back(&t);
  } else if (shown.string_if()) {
    items.push_back(&shown);
  }
  if (items.empty()) return run.copy(in);

  // The record stays in a local because TextWalk holds a reference to the font behind it.
  const graphics::FontRecord font = run.font();
  TextWalk walk{run, *font, glyph_space(*font), is_vertical(*font), {}, 0, 0};
  for (const Tok* item : items) {
    if (const double* v = item->number_if())
      walk.number(*v);
    else if (const std::string* s = item->string_if())
      walk.string(*s);
  }
  if (walk.removed == 0) return run.copy(in);
  run.redactor.counts.glyphs_removed += walk.removed;
  // Glyphs removed at the end leave an advance that no later string has flushed; without it the
  // next text shown on this line would shift.
  flush_adjustment(walk.pieces, walk.pending);
  run.write(tj_text(prefix, walk.pieces));
  run.changed = true;
  run.glyph_removed();
}

}  // namespace quira::redaction

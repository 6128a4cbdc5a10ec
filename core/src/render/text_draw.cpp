/*
 * Paints one text command glyph by glyph. draw_text builds a TextWalk, which works out the font,
 * the matrices and the pixel size once; its run() then moves a pen along the advances and calls
 * draw_glyph for each character. draw_glyph asks glyph_source for a cached bitmap or, for a large
 * glyph, an outline, with the embedded program tried before the fallback faces, and passes the
 * answer to one of the two blits, to draw_path or to a plain box. The rows touched are gathered in
 * a TextRows, whose known flag is cleared where they are not tracked. The remaining functions give
 * outlines, rings and font records to the walk and to other callers.
 */
#include "render/text_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include "content/page_fonts.h"
#include "fonts/cff.h"
#include "fonts/encodings.h"
#include "fonts/font_widths.h"
#include "fonts/type1.h"
#include "fonts/unicode_text.h"
#include "render/executor.h"

namespace quira::renderer {
namespace {

// Converts reader segments to a Path while scaling them, closing any contour the program left
// open, both before the next MoveTo and at the end. Without that, a stroked glyph would lack the
// last side of such a contour.
Path from_segs(const std::vector<fonts::PathSeg>& segs, double scale) {
  Path p;
  bool open = false;
  for (const fonts::PathSeg& s : segs) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, fonts::PathSeg::MoveTo>) {
            if (open) p.close();
            p.move_to(v.x * scale, v.y * scale);
            open = true;
          } else if constexpr (std::is_same_v<T, fonts::PathSeg::LineTo>) {
            p.line_to(v.x * scale, v.y * scale);
          } else if constexpr (std::is_same_v<T, fonts::PathSeg::CurveTo>) {
            p.curve_to(v.x1 * scale, v.y1 * scale, v.x2 * scale, v.y2 * scale, v.x * scale, v.y * scale);
          } else {
            p.close();
            open = false;
          }
        },
        s.value());
  }
  if (open) p.close();
  return p;
}

// Moves end points and control points alike, which is exact because a Bezier curve under an affine
// map is the curve of its mapped points.
Path transformed(const Path& path, const Matrix& m) {
  Path out;
  out.segments.reserve(path.segments.size());
  for (const PathSegment& s : path.segments) {
    if (const auto* mv = s.move_to_if()) {
      const Point q = m.transform(mv->x, mv->y);
      out.move_to(q.x, q.y);
    } else if (const auto* ln = s.line_to_if()) {
      const Point q = m.transform(ln->x, ln->y);
      out.line_to(q.x, q.y);
    } else if (const auto* c = s.curve_to_if()) {
      const Point a = m.transform(c->x1, c->y1), b = m.transform(c->x2, c->y2), e = m.transform(c->x3, c->y3);
      out.curve_to(a.x, a.y, b.x, b.y, e.x, e.y);
    } else {
      out.close();
    }
  }
  return out;
}

// A /FontMatrix beyond its scale (a slant, an offset, a mirror, unequal
// axes) applied in font units, of which one em stays `upem`.
void apply_font_matrix(std::vector<fonts::PathSeg>& segs, const std::array<double, 6>& m, double upem) {
  const double s = 1 / upem;
  // The tolerance is relative to one font unit. For 1000 units per em the plain matrix 0.001 0 0
  // 0.001 0 0 returns on the next line and leaves the outline untouched.
  auto near = [&](double v, double w) { return std::fabs(v - w) <= 1e-9 * s; };
  if (near(m[0], s) && near(m[3], s) && near(m[1], 0) && near(m[2], 0) && near(m[4], 0) && near(m[5], 0)) return;
  // The matrix gives ems, and the factor upem brings them back to font units. With a slant of
  // 0.0002 in m[2], a point at height 700 moves right by 0.0002 * 700 * 1000 = 140 units.
  auto x = [&](float px, float py) { return static_cast<float>((m[0] * px + m[2] * py + m[4]) * upem); };
  auto y = [&](float px, float py) { return static_cast<float>((m[1] * px + m[3] * py + m[5]) * upem); };
  // Each replacement is computed in full from the old segment before the assignment overwrites it,
  // so the pointers into seg stay usable as long as needed.
  for (fonts::PathSeg& seg : segs) {
    if (const auto* mv = seg.move_if()) seg = fonts::PathSeg::move_to(x(mv->x, mv->y), y(mv->x, mv->y));
    else if (const auto* ln = seg.line_if()) seg = fonts::PathSeg::line_to(x(ln->x, ln->y), y(ln->x, ln->y));
    else if (const auto* c = seg.curve_if())
      seg = fonts::PathSeg::curve_to(x(c->x1, c->y1), y(c->x1, c->y1), x(c->x2, c->y2), y(c->x2, c->y2),
                                     x(c->x, c->y), y(c->x, c->y));
  }
}

// The outline in font units from our own readers, with the font's matrix applied. A TrueType
// program gives none here, since its face supplies the outline itself.
std::optional<std::vector<fonts::PathSeg>> program_segs(const EmbeddedFont& font, std::uint32_t gid) {
  // The readers take 16-bit glyph numbers; without this test 0x10001 would be cut to glyph 1.
  if (gid > 0xFFFF) return std::nullopt;
  if (const auto* c = std::get_if<EmbeddedFont::Cff>(&font.program)) {
    const auto& cff = *c->record->program.cff;
    std::vector<fonts::PathSeg> segs;
    if (gid >= cff.num_glyphs() || !cff.append_outline(static_cast<std::uint16_t>(gid), segs, 0, 0, 0))
      return std::nullopt;
    apply_font_matrix(segs, cff.font_matrix, cff.units_per_em);
    return segs;
  }
  if (const auto* t = std::get_if<EmbeddedFont::Type1>(&font.program)) {
    const auto& t1 = *t->record->program.type1;
    if (gid >= t1.num_glyphs()) return std::nullopt;
    auto segs = t1.outline_at_depth(static_cast<std::uint16_t>(gid), 0);
    if (segs) apply_font_matrix(*segs, t1.font_matrix, t1.units_per_em);
    return segs;
  }
  return std::nullopt;
}

// Falls back to 1000 for zero, negative or NaN values, so callers can divide by the result.
double program_units_per_em(const EmbeddedFont& font) {
  double upem = 1000;
  if (const auto* c = std::get_if<EmbeddedFont::Cff>(&font.program)) upem = c->record->program.cff->units_per_em;
  if (const auto* t = std::get_if<EmbeddedFont::Type1>(&font.program)) upem = t->record->program.type1->units_per_em;
  return upem > 0 ? upem : 1000;
}

// Draws on the face for TrueType and on program_segs for the rest, scaling the latter so that one
// em becomes 1. draw_path relies on this when it multiplies by the font size.
std::optional<Path> embedded_outline(const EmbeddedFont& font, std::uint32_t gid) {
  if (const auto* tt = std::get_if<EmbeddedFont::TrueType>(&font.program)) return tt->face->outline(gid);
  auto segs = program_segs(font, gid);
  if (!segs) return std::nullopt;
  // Our readers give font units; one em is units_per_em of them.
  return from_segs(*segs, 1.0 / program_units_per_em(font));
}

std::size_t program_glyph_count(const EmbeddedFont& font) {
  if (const auto* c = std::get_if<EmbeddedFont::Cff>(&font.program)) return c->record->program.cff->num_glyphs();
  if (const auto* t = std::get_if<EmbeddedFont::Type1>(&font.program)) return t->record->program.type1->num_glyphs();
  // std::get throws if the program is of another kind, so a fourth kind of program needs its own
  // line above.
  return std::get<EmbeddedFont::TrueType>(font.program).face->glyph_count();
}

// Rounds halves away from zero and saturates at the ends of the range. The first test is written
// negated so that NaN also lands on the minimum instead of reaching the cast, which would be
// undefined.
std::int32_t round_i32(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Blanks and control characters, which draw_glyph leaves undrawn unless the embedded program has a
// glyph for their code.
bool skipped_char(char32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The frame other readers draw for a character no face has, in thousandths
// of an em from the pen: half an em wide, from below the baseline to about
// the height of capitals.
struct MissingFrame {
  float units_per_em = 1000;
  float left = 50, right = 550, bottom = -177, top = 716, bar = 46;
};
constexpr MissingFrame kMissingFrame{};

// The frame's outline; the hole runs the other way round, so the non-zero
// fill leaves it empty.
std::vector<fonts::PathSeg> missing_glyph_frame() {
  using fonts::PathSeg;
  const auto& f = kMissingFrame;
  return {PathSeg::move_to(f.left, f.bottom),
          PathSeg::line_to(f.right, f.bottom),
          PathSeg::line_to(f.right, f.top),
          PathSeg::line_to(f.left, f.top),
          PathSeg::close(),
          PathSeg::move_to(f.left + f.bar, f.bottom + f.bar),
          PathSeg::line_to(f.left + f.bar, f.top - f.bar),
          PathSeg::line_to(f.right - f.bar, f.top - f.bar),
          PathSeg::line_to(f.right - f.bar, f.bottom + f.bar),
          PathSeg::close()};
}

// Where a glyph comes from when it is too large for a bitmap.
struct PathSource {
  const FtFace* face = nullptr;          // a FreeType face, or
  const EmbeddedFont* program = nullptr;  // our CFF or Type 1 reader
  std::uint32_t gid = 0;
};

// How the search for a glyph ended. Nothing means a glyph was found and is blank, so the search
// stops; None means no source had one, which lets draw_glyph put a frame or a box in its place.
// bitmap is set for Bitmap alone and points at a glyph the cache holds.
struct GlyphOutcome {
  enum class State { Bitmap, Nothing, None, Path } state = State::None;
  const CachedGlyph* bitmap = nullptr;
  PathSource path;
};

class TextWalk {
 public:
  // Resolves what stays the same for all glyphs of the command. The walk keeps references to its
  // arguments, so they must outlive it.
  TextWalk(Rasterizer& canvas, const DrawCommand::Text& text, const EmbeddedFontMap* fonts, GlyphCache& cache,
           const std::vector<std::string>& cjk_font_dirs)
      : canvas_(canvas), t_(text), cache_(cache), record_(text.font_record.get()), cjk_font_dirs_(cjk_font_dirs) {
    // The base font name is tried before the resource name; if neither is in the map, embedded_
    // stays null and glyphs come from fallback faces.
    if (fonts) {
      if (auto it = fonts->find(text.base_font); it != fonts->end()) embedded_ = &it->second;
      else if (auto jt = fonts->find(text.font); jt != fonts->end()) embedded_ = &jt->second;
    }
    if (record_) hints_ = record_->style_hints();
    pos_ = Matrix::concat(text.text_matrix, text.ctm);
    // Tz widens the shapes; the advances carry it already.
    const double th = std::isfinite(text.horizontal_scaling) ? text.horizontal_scaling / 100 : 1;
    shape_ = Matrix::concat(Matrix{th, 0, 0, 1, 0, 0}, pos_);
    sy_ = std::hypot(shape_.b, shape_.d);
    // The pixel size of one em's height. px_ keeps the true value for the box, while pxr_, used
    // for making bitmaps, is kept at 1 or more and survives a size that is not finite.
    px_ = text.font_size * sy_ * canvas.scale;
    // How much wider than high the shapes are stretched: horizontal scaling of 50 under an even
    // matrix gives 0.5. Bitmaps are made for the height alone, and the upright blit applies this
    // factor.
    ratio_ = sy_ > 1e-9 ? std::hypot(shape_.a, shape_.c) / sy_ : 1;
    pxr_ = static_cast<float>(std::max(std::isfinite(px_) ? px_ : 0.0, 1.0));
    size_key_ = size_tenths(pxr_);
    const double a = shape_.a, b = shape_.b, c = shape_.c, d = shape_.d;
    // No turn, skew or mirror beyond a millionth. This picks the blit and decides whether glyphs
    // get a quarter-pixel phase, so both must look at the same flag.
    upright_ = a > 0 && d > 0 && std::fabs(b) < std::max(a, 1.0) * 1e-6 && std::fabs(c) < std::max(d, 1.0) * 1e-6;
    const std::string_view stripped = strip_subset_prefix(text.base_font);
    metrics_ = fonts::FontMetrics::for_standard_font(stripped);
    // With this metrics_ is never null, which fallback_advance and draw_box rely on.
    if (!metrics_) metrics_ = &fonts::HELVETICA;
    symbol_table_ = fonts::FontMetrics::for_standard_font(strip_subset_prefix(stripped)) != nullptr
                        ? encodings::builtin_encoding_for_base_font(stripped)
                        : nullptr;
    rule_ = text_mode_rule(text.render_mode);
  }

  TextRows run() {
    if (rule_.blit_mode < 0 && rule_.ring == TextModeRule::Ring::None) return rows_;
    // Clipping modes collect the text clip on every band.
    if (t_.render_mode >= 4) rows_.known = false;
    const std::u32string chars = fonts::utf8_to_scalars(t_.text);
    double pen = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const char32_t c = chars[i];
      const double a = i < t_.advances.size() ? t_.advances[i] : fallback_advance(c);
      draw_glyph(i, c, pen);
      // The pen moves even when draw_glyph left the character out, so the following glyphs keep
      // their places.
      pen += a;
    }
    return rows_;
  }

 private:
  // Used when the command carries no advance for a character: half an em from U+0100 up, else the
  // standard font's width. The table starts at the space, so 'A' (65) reads entry 33.
  double fallback_advance(char32_t c) const {
    if (c >= 0x100) return 0.5 * t_.font_size;
    const double w = c >= 32 && c - 32 < metrics_->widths.size() ? metrics_->widths[c - 32] : metrics_->missing_width;
    return w / 1000 * t_.font_size;
  }

  // Where the glyph's own origin lies in text space. Vertical text runs along y, and the position
  // vector is subtracted from the pen: at font size 10 with the vector (500, 880) the origin is
  // (-5, pen - 8.8).
  Point text_origin(std::size_t i, double pen) const {
    if (!t_.vertical) return {pen, 0};
    std::uint32_t code = i < t_.codes.size() && t_.codes[i] != kNoGlyph ? t_.codes[i] : 0;
    double vx = 500, vy = 880;
    if (record_) {
      std::uint32_t cid = code;
      if (record_->glyph_map.cid && record_->glyph_map.cid->cmap) cid = record_->glyph_map.cid->cmap->cid_for_code(code);
      if (auto vm = record_->vertical_metrics.find(cid)) {
        vx = vm->vx, vy = vm->vy;
      } else {
        // No entry for this character: the vector points to the middle of its width, at the font's
        // default height.
        vx = 0.5 * record_->char_width(cid);
        vy = record_->default_vertical[0];
      }
    }
    return {-vx * t_.font_size / 1000, pen - vy * t_.font_size / 1000};
  }

  const FtFace* fallback() {
    if (!fallback_resolved_) {
      fallback_resolved_ = true;
      fallback_ = resolve_fallback_face(t_.base_font, hints_);
    }
    return fallback_.get();
  }

  GlyphOutcome bitmap_or_path(const CachedGlyph& g, PathSource src) {
    // Tested before emptiness, so a glyph too large for a bitmap goes to its outline even when it
    // has no coverage.
    if (g.oversize) return {GlyphOutcome::State::Path, nullptr, src};
    if (g.empty()) return {GlyphOutcome::State::Nothing, nullptr, {}};
    return {GlyphOutcome::State::Bitmap, &g, {}};
  }

  GlyphOutcome face_glyph(const FtFace& face, char32_t ch, bool by_gid, std::uint32_t gid, std::uint8_t sub) {
    const CachedGlyph& g = cache_.get_or_rasterize(face, ch, by_gid, gid, sub, pxr_);
    // The outline is later fetched by glyph number, so a glyph picked by character has its number
    // looked up here.
    return bitmap_or_path(g, {&face, nullptr, by_gid ? gid : face.glyph_for_char(ch)});
  }

  // Symbol and ZapfDingbats stand-ins name their glyphs as the encodings
  // do (a20 is the check mark), /Differences before the built-in table; a
  // stand-in without those names has the dingbats at their Unicode values.
  std::uint32_t symbol_glyph(const FtFace& face, std::uint32_t code) const {
    // Needs symbol_table_ to be set, which the caller checks. The table is read with the low byte
    // of the code, the differences with the whole code.
    std::string_view name = (*symbol_table_)[code & 0xFF];
    if (record_)
      if (auto it = record_->difference_names.find(code); it != record_->difference_names.end()) name = it->second;
    if (name.empty()) return 0;
    if (std::uint32_t gid = face.glyph_for_name(name)) return gid;
    const auto dingbat = content::zapf_dingbats_unicode(name);
    return dingbat ? face.glyph_in_char_map(*dingbat) : 0;
  }

  // Tries, in order: the character in the face's map, the code in the private range where symbol
  // fonts keep their glyphs (0x41 becomes 0xF041), the glyph's name, and last a CJK face. Glyph 0
  // counts as not found throughout, so that .notdef is not shown as if it were the character.
  GlyphOutcome rasterize_fallback(char32_t c2, bool has_code, std::uint32_t code, std::uint8_t sub) {
    const FtFace* g = fallback();
    if (g && g->has_char_map()) {
      std::uint32_t gid = g->glyph_in_char_map(c2);
      if (gid == 0 && has_code) gid = g->glyph_in_char_map(0xF000 + (code & 0xFF));
      if (gid == 0 && has_code && symbol_table_) gid = symbol_glyph(*g, code);
      if (gid != 0) return face_glyph(*g, c2, true, gid, sub);
    }
    if (is_cjk_fallback_char(c2))
      if (auto cjk = cjk_fallback_glyph(c2, record_ && record_->ordering ? *record_->ordering : "", cjk_font_dirs_)) {
        cjk_faces_.push_back(cjk->first);
        return face_glyph(*cjk->first, c2, true, cjk->second, sub);
      }
    return {};
  }

  // Chooses the source by trust: the glyph number given by the command, then the character in the
  // embedded program, then a fallback face. CID text skips the middle step and goes by glyph
  // number or fallback.
  GlyphOutcome glyph_source(char32_t c, char32_t c2, bool has_code, std::uint32_t code, bool has_gid,
                            std::uint32_t gid, std::uint8_t sub) {
    if (!embedded_) return rasterize_fallback(c2, has_code, code, sub);
    if (const auto* tt = std::get_if<EmbeddedFont::TrueType>(&embedded_->program)) {
      const FtFace& f = *tt->face;
      if (has_gid && gid < f.glyph_count()) {
        GlyphOutcome out = face_glyph(f, 0, true, gid, sub);
        // A blank glyph in a simple font may come from a wrong number, so the face is asked for
        // the character as well; if it has none, the blank stands.
        if (out.state != GlyphOutcome::State::Nothing) return out;
        if (t_.cid) return out;
        if (f.glyph_in_char_map(c) != 0) return face_glyph(f, c, false, 0, sub);
        return out;
      }
      if (t_.cid) return rasterize_fallback(c2, has_code, code, sub);
      if (f.glyph_in_char_map(c) != 0) return face_glyph(f, c, false, 0, sub);
      return rasterize_fallback(c2, has_code, code, sub);
    }
    const bool cff = std::holds_alternative<EmbeddedFont::Cff>(embedded_->program);
    std::optional<std::uint32_t> use;
    // A number beyond the program's glyphs is treated as absent, which lets the character lookup
    // or the fallback take over.
    if (has_gid && gid < program_glyph_count(*embedded_)) {
      use = gid;
    } else if (cff && !t_.cid) {
      const auto& map = std::get<EmbeddedFont::Cff>(embedded_->program).record->program.cff->unicode_to_gid;
      if (auto it = map.find(c); it != map.end()) use = it->second;
    }
    if (!use) return rasterize_fallback(c2, has_code, code, sub);
    const EmbeddedFont& font = *embedded_;
    const std::uint32_t g = *use;
    const GlyphCacheKey key{reinterpret_cast<std::uintptr_t>(&font), 0, size_key_, g,
                            cff ? GlyphKind::Cff : GlyphKind::Type1, sub};
    const CachedGlyph& bm = cache_.get_or_make(key, [&] {
      auto segs = program_segs(font, g);
      // A glyph the program cannot outline becomes an empty bitmap and so counts as blank; it does
      // not go on to another face.
      if (!segs) return CachedGlyph{};
      return rasterize_outline(*segs, sub, static_cast<float>(program_units_per_em(font)), pxr_);
    });
    return bitmap_or_path(bm, {nullptr, &font, g});
  }

  GlyphOutcome missing_box(std::uint8_t sub) {
    // The font and glyph fields are zero because the frame looks the same for all fonts; size and
    // phase are what tell its bitmaps apart.
    const GlyphCacheKey key{0, 0, size_key_, 0, GlyphKind::MissingBox, sub};
    const CachedGlyph& g = cache_.get_or_make(
        key, [&] { return rasterize_outline(missing_glyph_frame(), sub, kMissingFrame.units_per_em, pxr_); });
    return bitmap_or_path(g, {});
  }

  // The embedded program draws its glyph whatever character it stands for;
  // a space or control is left undrawn when a face picks by character or
  // the code falls on .notdef.
  bool program_has_glyph(bool has_gid, std::uint32_t gid) const {
    return embedded_ && has_gid && gid != 0 && gid < program_glyph_count(*embedded_);
  }

  // The later characters of a code whose text has several (a ligature):
  // the code's glyph, drawn with the first, shows them all.
  bool continues_code(std::size_t i) const { return i < t_.codes.size() && t_.codes[i] == kNoGlyph; }

  // Places one character, decides whether it shows at all, fetches its glyph and draws it by the
  // way the search ended. The tests before glyph_source come first so that blanks and unplaceable
  // glyphs cost no lookup.
  void draw_glyph(std::size_t i, char32_t c, double pen) {
    const Point origin = text_origin(i, pen);
    const Point user = pos_.transform(origin.x, origin.y);
    const double x = (user.x - canvas_.origin_x) * canvas_.scale;
    // User space grows upward and canvas rows grow downward: on a canvas 100 rows high with origin
    // 0 and scale 1, a baseline at 30 lands at 70.
    const double y = static_cast<double>(canvas_.height()) - (user.y - canvas_.origin_y) * canvas_.scale;
    const bool has_code = i < t_.codes.size() && t_.codes[i] != kNoGlyph;
    const bool has_gid = i < t_.glyph_ids.size() && t_.glyph_ids[i] != kNoGlyph;
    const std::uint32_t code = has_code ? t_.codes[i] : 0;
    const std::uint32_t gid = has_gid ? t_.glyph_ids[i] : 0;
    char32_t c2 = c;
    // ToUnicode serves extraction: a face picked by character looks for
    // the character the font's encoding names.
    if ((c == 0xFFFD || skipped_char(c)) && record_ && has_code)
      c2 = record_->glyph_map.unicode_for_code(code).value_or(c);
    if (continues_code(i)) return;
    if (skipped_char(c2) && !program_has_glyph(has_gid, gid)) return;
    // An unknown character with neither code nor glyph number gives no face anything to look up.
    if (!has_code && !has_gid && c2 == 0xFFFD) return;
    // The bound keeps positions well inside 32 bits for the integer conversions that follow.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return;
    // Splits x into a whole column and a quarter-pixel phase. 10.3 gives q 41, column 10, phase 1;
    // 10.9 gives 44, column 11, phase 0; -0.3 gives -1, column -1, phase 3. Using floor keeps the
    // phase within 0 to 3 on the negative side as well.
    const double q = std::round(4 * x);
    const double ix = std::floor(q / 4);
    // Turned glyphs are placed at the exact origin: a phase would move them twice.
    const auto sub = upright_ ? static_cast<std::uint8_t>(q - 4 * ix) : std::uint8_t{0};

    GlyphOutcome got = glyph_source(c, c2, has_code, code, has_gid, gid, sub);
    // A font the file does not carry shows a known character that no face
    // has as a frame, so that a page in a script without an installed face
    // is not left blank.
    const bool ascii = c2 >= 0x20 && c2 <= 0x7E;
    if (got.state == GlyphOutcome::State::None && !ascii && c2 != 0xFFFD && !embedded_)
      got = missing_box(sub);
    switch (got.state) {
      case GlyphOutcome::State::Bitmap:
        // An upright bitmap already contains its phase, so it goes to the whole column; passing x
        // would shift it again.
        draw_bitmap(*got.bitmap, upright_ ? ix : x, x, y);
        break;
      case GlyphOutcome::State::Path:
        rows_.known = false;
        draw_path(got.path, origin);
        break;
      case GlyphOutcome::State::None:
        // Printable ASCII gets a plain box sized by the standard metrics instead of the frame.
        if (ascii) {
          rows_.known = false;
          draw_box(c2, x, y);
        }
        break;
      case GlyphOutcome::State::Nothing:
        break;
    }
  }

  // Adds the rows the blit of `g` on baseline y can reach, a row to spare on
  // either side: those of its bitmap upright, of its turned corners else.
  void reach(const CachedGlyph& g, double y) {
    if (g.empty()) return;
    std::int64_t top, bottom;
    if (upright_) {
      // The same formula as in blit_glyph_upright. If one changes, the other must follow, or the
      // reported rows no longer cover what is drawn.
      top = round_i32(y - g.ymin - g.height);
      bottom = top + g.height;
    } else {
      const double b = shape_.b / sy_, d = shape_.d / sy_;
      double min_y = INFINITY, max_y = -INFINITY;
      for (const double gx : {double(g.xmin), double(g.xmin) + g.width})
        for (const double gy : {double(g.ymin), double(g.ymin) + g.height}) {
          // Projects the corners just as blit_glyph_transformed does, with the same sign for y,
          // since rows grow downward.
          const double dy = y - (b * gx + d * gy);
          min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
        }
      if (!(min_y > -1e9) || !(max_y < 1e9)) {
        rows_.known = false;
        return;
      }
      top = static_cast<std::int64_t>(std::floor(min_y));
      // bottom is one past the last row, as in the upright case, hence the added one.
      bottom = static_cast<std::int64_t>(std::ceil(max_y)) + 1;
    }
    rows_.top = std::min(rows_.top, top - 1);
    rows_.bottom = std::max(rows_.bottom, bottom + 1);
  }

  // Opened by the first glyph that is drawn and left alone afterwards, so all glyphs add to one
  // clip instead of restarting it.
  void start_clip() {
    if (t_.render_mode >= 4 && !canvas_.has_text_clip()) canvas_.begin_text_clip();
  }

  // Fills first and lays the ring on top. The ring is blitted with mode 0, which paints without
  // adding to the text clip; in modes that clip, the fill's blit has done that.
  void draw_bitmap(const CachedGlyph& g, double left, double x, double y) {
    start_clip();
    if (rule_.blit_mode >= 0) {
      reach(g, y);
      blit(g, t_.color, rule_.blit_mode, left, x, y);
    }
    if (rule_.ring != TextModeRule::Ring::None) {
      // Zero marks a radius not worked out yet; ring_radius returns at least 1, so it runs once
      // per command.
      if (ring_r_ == 0) ring_r_ = ring_radius(t_.style.line_width, t_.ctm, canvas_.scale);
      const CachedGlyph ring = outline_ring(g, ring_r_);
      reach(ring, y);
      blit(ring, rule_.ring == TextModeRule::Ring::EntryColour ? t_.color : t_.stroke_color, 0, left, x, y);
    }
  }

  void blit(const CachedGlyph& g, const Rgba& colour, int mode, double left, double x, double y) {
    if (upright_) blit_glyph_upright(canvas_, g, colour, mode, left, y, ratio_);
    else blit_glyph_transformed(canvas_, g, colour, mode, x, y, shape_, sy_);
  }

  // Too large for a bitmap: the outline filled (and stroked) on the canvas.
  void draw_path(const PathSource& src, Point origin) {
    std::optional<Path> outline;
    if (src.face) outline = src.face->outline(src.gid);
    else if (src.program) outline = embedded_outline(*src.program, src.gid);
    if (!outline || outline->segments.empty()) return;
    const double fs = t_.font_size;
    const double th = std::isfinite(t_.horizontal_scaling) ? t_.horizontal_scaling / 100 : 1;
    // Takes the outline from ems to text space: font size and horizontal scaling, then the glyph's
    // origin. The CTM is left out here and handed to the canvas with each call, so that the line
    // width is still measured in user space.
    const Matrix glyph{fs * th, 0, 0, fs, origin.x, origin.y};
    const Path user = transformed(*outline, Matrix::concat(glyph, t_.text_matrix));
    const int mode = t_.render_mode;
    // Blit mode 7 adds to the clip without painting, so it must not fill.
    if (rule_.blit_mode >= 0 && rule_.blit_mode != 7) canvas_.fill_path(user, t_.color, FillRule::NonZero, t_.ctm);
    if (rule_.ring != TextModeRule::Ring::None)
      canvas_.stroke_path(user, rule_.ring == TextModeRule::Ring::EntryColour ? t_.color : t_.stroke_color,
                          raster_style(t_.style), t_.ctm);
    if (mode >= 4) {
      start_clip();
      // The mask has its own corner, x0 and y0, and its rows and columns are shifted by it.
      // Uncovered pixels are passed over.
      if (auto mask = canvas_.path_mask(user, FillRule::NonZero, t_.ctm))
        for (std::uint32_t r = 0; r < mask->h; ++r) {
          const std::uint8_t* row = mask->row(r);
          for (std::uint32_t col = 0; col < mask->w; ++col)
            if (row[col])
              canvas_.add_text_clip(mask->x0 + static_cast<std::int32_t>(col), mask->y0 + static_cast<std::int32_t>(r),
                                    row[col]);
        }
    }
  }

  void draw_box(char32_t c2, double x, double y) {
    // Clip-only text shows nothing of its own, a box included.
    if (t_.render_mode == 7) return;
    const double w = metrics_->code_width(c2) / 1000.0 * px_ * ratio_;
    const double asc = metrics_->ascender * px_ / 1000, desc = metrics_->descender * px_ / 1000;
    const double top = y - asc, h = asc - desc;
    const auto [f0, f1] = fallback_box_rows(c2);
    // A tenth of the width stays free on each side, so neighbouring boxes do not run together.
    const std::int32_t c0 = round_i32(x + 0.1 * w), c1 = round_i32(x + 0.9 * w);
    const std::int32_t r0 = round_i32(top + f0 * h), r1 = round_i32(top + f1 * h);
    if (c0 > c1) return;
    const auto cw = static_cast<std::int64_t>(canvas_.width());
    const std::int64_t first = canvas_.first_row(), last = std::int64_t{canvas_.end_row()} - 1;
    // Limited to the canvas's own rows and columns before the loops, so a huge box costs no more
    // than the pixels it can show.
    for (std::int64_t r = std::max<std::int64_t>(r0, first); r <= std::min<std::int64_t>(r1, last); ++r)
      for (std::int64_t col = std::max<std::int64_t>(c0, 0); col <= std::min<std::int64_t>(c1, cw - 1); ++col)
        canvas_.composite(static_cast<std::int32_t>(col), static_cast<std::int32_t>(r), t_.color, 255);
  }

  Rasterizer& canvas_;
  const DrawCommand::Text& t_;
  GlyphCache& cache_;
  const graphics::PdfFontWidths* record_;
  const std::vector<std::string>& cjk_font_dirs_;
  const EmbeddedFont* embedded_ = nullptr;
  // Style taken from the font record; it guides the choice of the fallback face.
  std::optional<fonts::FontStyleHint> hints_;
  SharedFace fallback_;
  bool fallback_resolved_ = false;
  std::vector<SharedFace> cjk_faces_;  // kept alive while their glyphs are drawn
  // pos_ takes text space to user space and places the origins; shape_ has the horizontal scaling
  // in front and is for the glyph shapes alone.
  Matrix pos_, shape_;
  double sy_ = 0, px_ = 0, ratio_ = 1;
  float pxr_ = 1;
  std::uint32_t size_key_ = 0;
  bool upright_ = false;
  const fonts::FontMetrics* metrics_ = nullptr;
  // Set for standard fonts that have a built-in encoding; null turns the lookup by glyph name off.
  const encodings::BaseEncoding* symbol_table_ = nullptr;
  TextModeRule rule_;
  int ring_r_ = 0;
  TextRows rows_;
};

}  // namespace

// Splits a text render mode into a blit of the glyph's body and a ring around it. A negative blit
// mode draws no body; 7 adds the body to the clip unpainted, which is how mode 5 clips to a glyph
// whose outline alone shows. Mode 3 and unknown modes draw nothing.
TextModeRule text_mode_rule(std::int32_t mode) {
  using R = TextModeRule::Ring;
  switch (mode) {
    case 0: return {0, R::None};
    case 1: return {-1, R::EntryColour};
    case 2: return {2, R::StrokeColour};
    case 4: return {4, R::None};
    case 5: return {7, R::EntryColour};
    case 6: return {6, R::StrokeColour};
    case 7: return {7, R::None};
    default: return {-1, R::None};
  }
}

// Blocks of Hangul, kana, ideographs and full-width forms. A character outside them never starts
// the search through CJK faces.
bool is_cjk_fallback_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3134F);
}

// The part of the line's height a character fills, as fractions from the top: 0 is the ascender, 1
// the descender. A full stop takes 0.75 to 0.95, a hyphen a thin band in the middle.
std::array<double, 2> fallback_box_rows(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '/' || c == '\\' || c == '|')
    return {0.05, 0.95};
  if (c >= 'a' && c <= 'z') return {0.30, 0.95};
  if (c == '"' || c == '\'' || c == '`') return {0.05, 0.25};
  if (c == ',' || c == '.' || c == ':' || c == ';') return {0.75, 0.95};
  if (c == '-' || c == '_') return {0.45, 0.55};
  return {0.10, 0.90};
}

// Half the line width in pixels, using the mean stretch of the two axes. A width of 1 under a CTM
// that doubles, at scale 1.5, gives 1.5 and rounds to 2. The result stays within 1 to 8, and NaN
// gives 1.
int ring_radius(double line_width, const Matrix& ctm, double scale) {
  const double e = std::max(0.001, (std::hypot(ctm.a, ctm.b) + std::hypot(ctm.c, ctm.d)) / 2);
  const double r = std::round(0.5 * line_width * e * scale);
  if (!(r >= 1)) return 1;
  return r > 8 ? 8 : static_cast<int>(r);
}

// Grows the glyph by a disc of radius r and then hollows it out, which gives a stroke made from
// the bitmap alone. The result is r cells larger on each side, and xmin and ymin move out to
// match, so it is blitted at the same origin as the glyph.
CachedGlyph outline_ring(const CachedGlyph& g, int r) {
  CachedGlyph out;
  if (g.empty() || r < 1) return out;
  out.width = g.width + 2 * r;
  out.height = g.height + 2 * r;
  out.xmin = g.xmin - r;
  out.ymin = g.ymin - r;
  out.coverage.assign(static_cast<std::size_t>(out.width) * out.height, 0);
  auto at = [&](std::int32_t x, std::int32_t y) -> std::uint8_t {
    if (x < 0 || y < 0 || x >= g.width || y >= g.height) return 0;
    return g.coverage[static_cast<std::size_t>(y) * g.width + x];
  };
  // The disc of radius r is one run of columns per row offset: the largest
  // value within it is the largest, over the rows, of each row's maximum
  // over columns x - w .. x + w. Those maxima come for every half-width w
  // from the one before: widest[w][x] is the largest of widest[w - 1] at
  // x - 1, x and x + 1.
  // Glyph rows sit r columns in, zeros around, in rows as wide as the ring.
  const std::size_t w_out = static_cast<std::size_t>(out.width);
  const auto cells = w_out * static_cast<std::size_t>(g.height);
  std::vector<std::vector<std::uint8_t>> widest(static_cast<std::size_t>(r) + 1, std::vector<std::uint8_t>(cells, 0));
  for (std::int32_t y = 0; y < g.height; ++y)
    std::copy_n(g.coverage.data() + static_cast<std::size_t>(y) * g.width, g.width,
                widest[0].data() + static_cast<std::size_t>(y) * w_out + static_cast<std::size_t>(r));
  for (std::size_t w = 1; w <= static_cast<std::size_t>(r); ++w)
    for (std::size_t row = 0; row < cells; row += w_out) {
      const std::uint8_t* in = widest[w - 1].data() + row;
      std::uint8_t* o = widest[w].data() + row;
      for (std::size_t x = 0; x < w_out; ++x)
        o[x] = std::max({in[x], x > 0 ? in[x - 1] : std::uint8_t{0}, x + 1 < w_out ? in[x + 1] : std::uint8_t{0}});
    }
  std::vector<std::uint8_t> m(w_out);
  for (std::int32_t ry = 0; ry < out.height; ++ry) {
    std::fill(m.begin(), m.end(), std::uint8_t{0});
    const std::int32_t gy = ry - r;
    for (int dy = -r; dy <= r; ++dy) {
      if (gy + dy < 0 || gy + dy >= g.height) continue;
      // Finds the half-width of the disc in this row: for r 2 it is 2 in the middle row, 1 a row
      // away and 0 two rows away.
      int w = r;
      while (w * w + dy * dy > r * r) --w;
      const std::uint8_t* in = widest[static_cast<std::size_t>(w)].data() + static_cast<std::size_t>(gy + dy) * w_out;
      for (std::size_t x = 0; x < w_out; ++x) m[x] = std::max(m[x], in[x]);
    }
    for (std::int32_t rx = 0; rx < out.width; ++rx) {
      const std::int32_t gx = rx - r;
      int v = m[static_cast<std::size_t>(rx)];
      // Full cells lose the smallest of their four neighbours. Deep inside, all are 255 and the
      // cell becomes 0; next to a neighbour of 100 it keeps 155; at a hard edge, with a neighbour
      // of 0, it stays 255.
      if (v > 0 && at(gx, gy) == 255) {
        const int e = std::min({at(gx - 1, gy), at(gx + 1, gy), at(gx, gy - 1), at(gx, gy + 1)});
        v = std::max(v - e, 0);
      }
      out.coverage[static_cast<std::size_t>(ry) * w_out + static_cast<std::size_t>(rx)] = static_cast<std::uint8_t>(v);
    }
  }
  return out;
}

// Copies an unturned bitmap row by row, stretching it sideways by ratio with the nearest source
// column. left_x is the whole column of the pen; the phase is in the bitmap already.
void blit_glyph_upright(Rasterizer& canvas, const CachedGlyph& g, const Rgba& colour, int mode, double left_x,
                        double baseline_y, double ratio) {
  if (g.empty()) return;
  const auto& lut = text_gamma_lut();
  const std::int64_t left = static_cast<std::int64_t>(std::clamp(left_x, -2147483648.0, 2147483647.0)) + g.xmin;
  // Row 0 is the top of the bitmap, and ymin is the height of its lower edge above the baseline:
  // with baseline 100, ymin -3 and height 12, it covers rows 91 to 102.
  const std::int64_t top = round_i32(baseline_y - g.ymin - g.height);
  if (!(ratio > 0) || !std::isfinite(ratio)) ratio = 1;
  const auto dw = static_cast<std::int64_t>(std::max(std::ceil(g.width * ratio), 1.0));
  const std::int64_t cw = canvas.width();
  // Only the rows the canvas holds: a band skips the glyphs of the others.
  const std::int64_t r0 = std::max<std::int64_t>(0, canvas.first_row() - top);
  const std::int64_t r1 = std::min<std::int64_t>(g.height, canvas.end_row() - top);
  if (left >= cw || left + dw <= 0 || r0 >= r1) return;
  const bool clip = mode >= 4 && canvas.has_text_clip();
  const bool paint = mode != 7;
  // One source column per destination column, worked out once per glyph.
  const std::int64_t j0 = std::max<std::int64_t>(0, -left), j1 = std::min<std::int64_t>(dw, cw - left);
  std::vector<std::int32_t> source(static_cast<std::size_t>(std::max<std::int64_t>(j1 - j0, 0)));
  for (std::int64_t j = j0; j < j1; ++j) {
    // With ratio 0.5, destination column 3 shows source column 6. A column that falls past the
    // width through rounding is marked -1 and counts as uncovered.
    const auto s = static_cast<std::int64_t>(std::floor(j / ratio));
    source[static_cast<std::size_t>(j - j0)] = s < g.width ? static_cast<std::int32_t>(s) : -1;
  }
  // Each row's coverage goes to the canvas as one run, from its first
  // covered pixel to its last.
  std::vector<std::uint8_t> values(source.size());
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint8_t* row = g.coverage.data() + static_cast<std::size_t>(r) * g.width;
    std::size_t first = values.size(), end = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
      const std::uint8_t v = source[i] < 0 ? 0 : lut[row[source[i]]];
      values[i] = v;
      if (v != 0) first = std::min(first, i), end = i + 1;
    }
    if (first >= end) continue;
    const auto py = static_cast<std::int32_t>(top + r);
    const auto x = static_cast<std::int32_t>(left + j0 + static_cast<std::int64_t>(first));
    if (clip)
      for (std::size_t i = first; i < end; ++i)
        if (values[i] != 0) canvas.add_text_clip(x + static_cast<std::int32_t>(i - first), py, values[i]);
    if (paint) canvas.composite_row(py, x, values.data() + first, static_cast<std::uint32_t>(end - first), colour);
  }
}

// Draws a turned or skewed glyph by going through the canvas pixels in its bounds and looking each
// up in the bitmap. Going backwards from the pixels leaves no holes, which pushing bitmap cells
// forward would.
void blit_glyph_transformed(Rasterizer& canvas, const CachedGlyph& g, const Rgba& colour, int mode,
                            double origin_x, double baseline_y, const Matrix& t, double n) {
  if (g.empty() || !(n > 1e-9)) return;
  // The bitmap is already made at its pixel size, so the matrix is divided by n to leave just the
  // turn, the skew and the width ratio.
  const double a = t.a / n, b = t.b / n, c = t.c / n, d = t.d / n;
  const double det = a * d - b * c;
  if (!(std::fabs(det) >= 1e-12)) return;
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const double gx : {double(g.xmin), double(g.xmin) + g.width})
    for (const double gy : {double(g.ymin), double(g.ymin) + g.height}) {
      const double dx = origin_x + a * gx + c * gy, dy = baseline_y - (b * gx + d * gy);
      min_x = std::min(min_x, dx), max_x = std::max(max_x, dx);
      min_y = std::min(min_y, dy), max_y = std::max(max_y, dy);
    }
  if (!std::isfinite(min_x) || !std::isfinite(max_x) || !std::isfinite(min_y) || !std::isfinite(max_y)) return;
  const raster::ClipRect box = canvas.clip_rect();
  const auto x0 = static_cast<std::int64_t>(std::max<double>(std::floor(min_x), box.left));
  // right and bottom of the clip rectangle are one past the end, while these loops include their
  // last value.
  const auto x1 = static_cast<std::int64_t>(std::min<double>(std::ceil(max_x), box.right - 1));
  const auto y0 = static_cast<std::int64_t>(std::max<double>(std::floor(min_y), box.top));
  const auto y1 = static_cast<std::int64_t>(std::min<double>(std::ceil(max_y), box.bottom - 1));
  const auto& lut = text_gamma_lut();
  const bool clip = mode >= 4 && canvas.has_text_clip();
  auto sample = [&](std::int64_t row, std::int64_t col) -> double {
    if (row < 0 || col < 0 || row >= g.height || col >= g.width) return 0;
    return g.coverage[static_cast<std::size_t>(row) * g.width + static_cast<std::size_t>(col)];
  };
  for (std::int64_t py = y0; py <= y1; ++py) {
    for (std::int64_t px = x0; px <= x1; ++px) {
      const double p = px + 0.5 - origin_x, q = baseline_y - (py + 0.5);
      // The inverse of the 2x2 matrix applied to the pixel's centre, measured from the pen with y
      // upward; det was checked above.
      const double gx = (d * p - c * q) / det, gy = (a * q - b * p) / det;
      if (gx < g.xmin - 1 || gx > g.xmin + g.width + 1 || gy < g.ymin - 1 || gy > g.ymin + g.height + 1) continue;
      // To bitmap coordinates: columns from xmin, rows downward from the top edge. The half is
      // taken off because a cell's value belongs to its centre.
      const double u = gx - g.xmin - 0.5, v = (g.ymin + g.height - gy) - 0.5;
      const double c0 = std::floor(u), r0 = std::floor(v);
      const double fu = u - c0, fv = v - r0;
      const auto ci = static_cast<std::int64_t>(c0), ri = static_cast<std::int64_t>(r0);
      // Blends the four nearest cells. Cells outside the bitmap count as 0, which fades the edges
      // of the turned glyph.
      const double value = (1 - fv) * ((1 - fu) * sample(ri, ci) + fu * sample(ri, ci + 1)) +
                           fv * ((1 - fu) * sample(ri + 1, ci) + fu * sample(ri + 1, ci + 1));
      if (value <= 0.5) continue;
      const std::uint8_t k = lut[static_cast<std::size_t>(std::min(std::round(value), 255.0))];
      if (k == 0) continue;
      if (clip) canvas.add_text_clip(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), k);
      if (mode != 7) canvas.composite(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), colour, k);
    }
  }
}

std::optional<Path> glyph_outline(const EmbeddedFont* embedded, const FtFace* fallback, std::uint32_t glyph_id,
                                  char32_t unicode) {
  if (embedded && glyph_id != kNoGlyph)
    if (auto p = embedded_outline(*embedded, glyph_id)) return p;
  // A character the fallback face lacks gives no outline, rather than the outline of its .notdef
  // glyph.
  if (!fallback || unicode == 0) return std::nullopt;
  const std::uint32_t gid = fallback->glyph_for_char(unicode);
  if (gid == 0) return std::nullopt;
  return fallback->outline(gid);
}

// Collects the fonts a command list uses, by resource name. Forms can use one name for different
// fonts, so a second record under a taken name gets that name with a separator and a number, the
// first free one or the one that already holds the same record.
std::map<std::string, graphics::FontRecord, std::less<>> font_records_of(std::span<const DrawCommand> commands) {
  std::map<std::string, graphics::FontRecord, std::less<>> out;
  const graphics::PdfFontWidths* last = nullptr;
  for (const DrawCommand& command : commands) {
    const auto* entry = std::get_if<std::shared_ptr<const DrawCommand::Text>>(&command.value());
    if (!entry || !*entry || !(*entry)->font_record) continue;
    const graphics::FontRecord& record = (*entry)->font_record;
    // Runs of text in one font are common, and this spares them the map lookup.
    if (record.get() == last) continue;
    last = record.get();
    auto [it, fresh] = out.try_emplace((*entry)->font, record);
    if (fresh || it->second == record) continue;
    for (std::size_t n = 1;; ++n)
      if (auto [jt, added] = out.try_emplace((*entry)->font + '\x01' + std::to_string(n), record);
          added || jt->second == record)
        break;
  }
  return out;
}

TextRows draw_text(Rasterizer& canvas, const DrawCommand::Text& text, const EmbeddedFontMap* fonts,
                   GlyphCache* cache, const std::vector<std::string>* cjk_font_dirs) {
  if (text.type3) return {false};
  if (text.render_mode == 3) return {};
  // Without a caller's cache the bitmaps last for this call. It is declared before the walk
  // because the walk draws from pointers into it.
  GlyphCache local;
  static const std::vector<std::string> kMachineFaces;
  return TextWalk(canvas, text, fonts, cache ? *cache : local, cjk_font_dirs ? *cjk_font_dirs : kMachineFaces)
      .run();
}

}  // namespace quira::renderer

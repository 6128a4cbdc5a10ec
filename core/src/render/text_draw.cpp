#include "render/text_draw.h"

#include <cmath>
#include <type_traits>
#include <variant>

#include "fonts/cff.h"
#include "fonts/type1.h"
#include "fonts/unicode_text.h"
#include "render/executor.h"

namespace quira::renderer {
namespace {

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

std::optional<Path> embedded_outline(const EmbeddedFont& font, std::uint32_t gid) {
  if (gid > 0xFFFF && !std::holds_alternative<EmbeddedFont::TrueType>(font.program)) return std::nullopt;
  return std::visit(
      [gid](const auto& p) -> std::optional<Path> {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, EmbeddedFont::TrueType>) {
          return p.face->outline(gid);
        } else if constexpr (std::is_same_v<T, EmbeddedFont::Cff>) {
          const auto& cff = *p.record->program.cff;
          std::vector<fonts::PathSeg> segs;
          if (gid >= cff.num_glyphs() || !cff.append_outline(static_cast<std::uint16_t>(gid), segs, 0, 0, 0))
            return std::nullopt;
          // Our readers give font units; one em is units_per_em of them.
          return from_segs(segs, 1.0 / (cff.units_per_em > 0 ? cff.units_per_em : 1000));
        } else {
          const auto& t1 = *p.record->program.type1;
          auto segs = t1.outline_at_depth(static_cast<std::uint16_t>(gid), 0);
          if (!segs) return std::nullopt;
          return from_segs(*segs, 1.0 / (t1.units_per_em > 0 ? t1.units_per_em : 1000));
        }
      },
      font.program);
}

void add_mask_to_text_clip(Rasterizer& canvas, const raster::Mask& mask) {
  for (std::uint32_t y = 0; y < mask.h; ++y) {
    const std::uint8_t* row = mask.row(y);
    for (std::uint32_t x = 0; x < mask.w; ++x)
      if (row[x]) canvas.add_text_clip(mask.x0 + static_cast<std::int32_t>(x), mask.y0 + static_cast<std::int32_t>(y), row[x]);
  }
}

}  // namespace

std::optional<Path> glyph_outline(const EmbeddedFont* embedded, const FtFace* fallback, std::uint32_t glyph_id,
                                  char32_t unicode) {
  if (embedded && glyph_id != kNoGlyph)
    if (auto p = embedded_outline(*embedded, glyph_id)) return p;
  if (!fallback || unicode == 0) return std::nullopt;
  const std::uint32_t gid = fallback->glyph_for_char(unicode);
  if (gid == 0) return std::nullopt;
  return fallback->outline(gid);
}

void draw_text(Rasterizer& canvas, const DrawCommand::Text& text, const EmbeddedFontMap* fonts) {
  const std::int32_t mode = text.render_mode;
  if (mode < 0 || mode > 7 || text.type3) return;
  const bool fill = mode == 0 || mode == 2 || mode == 4 || mode == 6;
  const bool stroke = mode == 1 || mode == 2 || mode == 5 || mode == 6;
  const bool clip = mode >= 4;
  if (!fill && !stroke && !clip) return;

  const EmbeddedFont* embedded = nullptr;
  if (fonts) {
    if (auto it = fonts->find(text.font); it != fonts->end()) embedded = &it->second;
    else if (auto jt = fonts->find(text.base_font); jt != fonts->end()) embedded = &jt->second;
  }
  SharedFace fallback;
  bool fallback_tried = false;
  const std::u32string chars = fonts::utf8_to_scalars(text.text);
  const bool aligned = chars.size() == text.codes.size();

  const Matrix text_to_user = Matrix::concat(text.text_matrix, Matrix::identity());
  const raster::StrokeStyle style = raster_style(text.style);
  double cursor = 0;
  const std::size_t n = text.advances.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double advance = text.advances[i];
    const std::uint32_t gid = i < text.glyph_ids.size() ? text.glyph_ids[i] : kNoGlyph;
    const char32_t unicode = aligned ? chars[i] : 0;
    std::optional<Path> outline;
    if (embedded && gid != kNoGlyph) outline = embedded_outline(*embedded, gid);
    if (!outline && unicode > 0x20) {
      if (!fallback_tried) {
        fallback_tried = true;
        fallback = resolve_fallback_face(text.base_font, std::nullopt);
      }
      outline = glyph_outline(nullptr, fallback.get(), kNoGlyph, unicode);
    }
    if (outline && !outline->segments.empty()) {
      const double fs = text.font_size;
      const Matrix glyph = text.vertical ? Matrix{fs, 0, 0, fs, -fs / 2, cursor - fs * 0.88}
                                         : Matrix{fs, 0, 0, fs, cursor, 0};
      const Path user = transformed(*outline, Matrix::concat(glyph, text_to_user));
      if (fill) canvas.fill_path(user, mode == 5 ? text.stroke_color : text.color, FillRule::NonZero, text.ctm);
      if (stroke) canvas.stroke_path(user, mode == 1 || mode == 5 ? text.color : text.stroke_color, style, text.ctm);
      // Text that draws no glyph must not blank the page at its EndTextClip.
      if (clip) canvas.begin_text_clip();
      if (clip)
        if (auto mask = canvas.path_mask(user, FillRule::NonZero, text.ctm)) add_mask_to_text_clip(canvas, *mask);
    }
    cursor += text.vertical ? -advance : advance;
  }
}

}  // namespace quira::renderer

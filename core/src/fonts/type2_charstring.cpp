/*
 * Runs Type 2 glyph programs from a CFF font and turns them into path segments or an advance
 * width. Exec::run reads one token at a time, collects operands on a stack and hands them to the
 * drawing helpers, which move the current point and append segments. append_glyph runs a glyph,
 * closes its last subpath and recurses for the two parts of an accented composite. glyph_width
 * uses the same interpreter but stops at the first operator that can carry a width. Subroutines
 * share their caller's Exec; composite parts share only the operation budget.
 */
#include "fonts/type2_charstring.h"

#include <cmath>
#include <limits>

#include "fonts/glyph_names.h"

namespace quira::fonts {

namespace type2 {

namespace {

// Subroutine numbers are stored offset by this bias, so that short operands reach more of the
// list. With 1239 subroutines the bias is 107 and operand -107 calls entry 0.
std::int64_t subr_bias(std::size_t count) {
  if (count < 1240) return 107;
  if (count < 33900) return 1131;
  return 32768;
}

// Truncates toward zero and saturates to 32 bits; NaN gives 0.
std::int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Exec keeps a reference to its subroutine list, so the empty fallback must outlive the call; a
// static does.
const std::vector<ByteRange>& no_subrs() {
  static const std::vector<ByteRange> empty;
  return empty;
}

}  // namespace

Exec::Exec(const CffFont& font, const std::vector<ByteRange>& local_subrs, double dx, double dy,
           std::size_t& budget)
    : font_(font), local_subrs_(local_subrs), origin_x_(dx), origin_y_(dy), budget_(budget) {
  stack.reserve(kMaxStack);
}

// The first stem, mask, move or endchar operator may carry the width as an extra operand below its
// own. Taking it from the front leaves the normal arguments; later calls return at once.
void Exec::take_width(bool has_extra_operand) {
  if (width_parsed) return;
  if (has_extra_operand && !stack.empty()) {
    width = stack.front();
    stack.erase(stack.begin());
  }
  width_parsed = true;
  if (width_only) done = true;
}

void Exec::move(double dx, double dy) {
  // x and y stay in the glyph's own space and the origin is added only when a segment is emitted,
  // so relative operands work the same for a shifted accent.
  x += dx;
  y += dy;
  // A new move ends the previous subpath; append_glyph closes the last one, since no move follows
  // it.
  if (path_open) segments.push_back(PathSeg::close());
  segments.push_back(PathSeg::move_to(static_cast<float>(x + origin_x_), static_cast<float>(y + origin_y_)));
  path_open = true;
}

void Exec::line(double nx, double ny) {
  x = nx;
  y = ny;
  if (path_open)
    segments.push_back(PathSeg::line_to(static_cast<float>(x + origin_x_), static_cast<float>(y + origin_y_)));
}

void Exec::curve(double x1, double y1, double x2, double y2, double x3, double y3) {
  x = x3;
  y = y3;
  if (!path_open) return;
  segments.push_back(PathSeg::curve_to(
      static_cast<float>(x1 + origin_x_), static_cast<float>(y1 + origin_y_), static_cast<float>(x2 + origin_x_),
      static_cast<float>(y2 + origin_y_), static_cast<float>(x3 + origin_x_), static_cast<float>(y3 + origin_y_)));
}

void Exec::rel_curve(std::size_t i) {
  const std::vector<double>& s = stack;
  double x1 = x + s[i], y1 = y + s[i + 1];
  double x2 = x1 + s[i + 2], y2 = y1 + s[i + 3];
  curve(x1, y1, x2, y2, x2 + s[i + 4], y2 + s[i + 5]);
}

// Draws a flex as two plain curves. With too few operands it draws nothing, and run clears the
// stack and goes on.
void Exec::flex(std::uint8_t op) {
  const std::vector<double>& s = stack;
  const double x0 = x, y0 = y;
  switch (op) {
    case 34: {  // hflex: dx1 dx2 dy2 dx3 dx4 dx5 dx6
      if (s.size() < 7) return;
      double x1 = x0 + s[0], x2 = x1 + s[1], y2 = y0 + s[2], x3 = x2 + s[3];
      curve(x1, y0, x2, y2, x3, y2);
      double x4 = x3 + s[4], x5 = x4 + s[5], x6 = x5 + s[6];
      curve(x4, y2, x5, y0, x6, y0);
      return;
    }
    case 35:  // flex: two rrcurveto groups and a depth
      if (s.size() < 13) return;
      rel_curve(0);
      rel_curve(6);
      return;
    case 36: {  // hflex1: dx1 dy1 dx2 dy2 dx3 dx4 dx5 dy5 dx6
      if (s.size() < 9) return;
      double x1 = x0 + s[0], y1 = y0 + s[1], x2 = x1 + s[2], y2 = y1 + s[3], x3 = x2 + s[4];
      curve(x1, y1, x2, y2, x3, y2);
      double x4 = x3 + s[5], x5 = x4 + s[6], y5 = y2 + s[7], x6 = x5 + s[8];
      curve(x4, y2, x5, y5, x6, y0);
      return;
    }
    case 37: {  // flex1: five points and a last coordinate along the larger extent
      if (s.size() < 11) return;
      double x1 = x0 + s[0], y1 = y0 + s[1], x2 = x1 + s[2], y2 = y1 + s[3], x3 = x2 + s[4], y3 = y2 + s[5];
      curve(x1, y1, x2, y2, x3, y3);
      double x4 = x3 + s[6], y4 = y3 + s[7], x5 = x4 + s[8], y5 = y4 + s[9];
      double x6 = x5, y6 = y5;
      // The last operand runs along the axis with the larger total of the first five deltas; the
      // other coordinate returns to its start. Totals of 50 in x and 3 in y give x6 = x5 + s[10]
      // and y6 = y0.
      if (std::fabs(x5 - x0) > std::fabs(y5 - y0)) {
        x6 = x5 + s[10];
        y6 = y0;
      } else {
        x6 = x0;
        y6 = y5 + s[10];
      }
      curve(x4, y4, x5, y5, x6, y6);
      return;
    }
    default:
      return;
  }
}

// Recurses for subroutine calls; stack, point and hint count live in the object, so a subroutine
// can leave operands for its caller. Running off the end of a range counts as a return and gives
// true.
bool Exec::run(ByteRange range, std::uint32_t depth) {
  const std::vector<std::uint8_t>& d = font_.data;
  if (depth > kMaxCallDepth || range.end < range.start || range.end > d.size()) return false;
  if (range.start == range.end || done) return true;
  std::size_t p = range.start;
  const std::size_t end = range.end;

  auto push = [&](double v) {
    if (stack.size() >= kMaxStack) return false;
    stack.push_back(v);
    return true;
  };

  while (p < end) {
    if (budget_ == 0) return false;
    --budget_;
    const std::uint8_t b = d[p++];
    // n is the count before take_width may drop the front operand, so after that call the size
    // must be read from the stack again.
    const std::size_t n = stack.size();
    const std::vector<double>& s = stack;

    if (b >= 32) {
      double v;
      if (b <= 246) {
        v = b - 139;
      } else if (b <= 250) {
        if (p >= end) return false;
        // Two-byte integers continue where the one-byte range of -107 to 107 stops: 247, 0 gives
        // 108 and 250, 255 gives 1131. The next branch mirrors this down to -1131.
        v = (b - 247) * 256 + d[p++] + 108;
      } else if (b <= 254) {
        if (p >= end) return false;
        v = -(b - 251) * 256 - d[p++] - 108;
      } else {
        if (end - p < 4) return false;
        std::uint32_t raw = (std::uint32_t{d[p]} << 24) | (std::uint32_t{d[p + 1]} << 16) |
                            (std::uint32_t{d[p + 2]} << 8) | d[p + 3];
        p += 4;
        // 16.16 fixed point: raw 0x00018000 is 98304, which gives 1.5. The signed cast comes first
        // so that the top bit makes the value negative.
        v = static_cast<std::int32_t>(raw) / 65536.0;
      }
      if (!push(v)) return false;
      continue;
    }

    switch (b) {
      case 28: {
        if (end - p < 2) return false;
        auto v = static_cast<std::int16_t>((d[p] << 8) | d[p + 1]);
        p += 2;
        if (!push(v)) return false;
        break;
      }
      case 1:    // hstem
      case 3:    // vstem
      case 18:   // hstemhm
      case 23:   // vstemhm
        take_width(n % 2 == 1);
        if (done) return true;
        hint_count += stack.size() / 2;
        stack.clear();
        break;
      case 19:   // hintmask
      case 20: {  // cntrmask
        take_width(n % 2 == 1);
        if (done) return true;
        // Operands left before a mask are stems too, and the mask has one bit per stem: nine stems
        // need (9 + 7) / 8 = 2 bytes. A wrong count would make the loop read mask bytes as
        // operators.
        hint_count += stack.size() / 2;
        stack.clear();
        std::size_t mask_bytes = (hint_count + 7) / 8;
        if (end - p < mask_bytes) return false;
        p += mask_bytes;
        break;
      }
      case 21:  // rmoveto
        take_width(n > 2);
        if (done) return true;
        if (stack.size() >= 2) move(s[s.size() - 2], s[s.size() - 1]);
        stack.clear();
        break;
      case 22:  // hmoveto
        take_width(n > 1);
        if (done) return true;
        if (!stack.empty()) move(s.back(), 0);
        stack.clear();
        break;
      case 4:  // vmoveto
        take_width(n > 1);
        if (done) return true;
        if (!stack.empty()) move(0, s.back());
        stack.clear();
        break;
      case 5:  // rlineto
        for (std::size_t i = 0; i + 1 < n; i += 2) line(x + s[i], y + s[i + 1]);
        stack.clear();
        break;
      case 6:    // hlineto
      case 7: {  // vlineto
        bool horizontal = b == 6;
        for (std::size_t i = 0; i < n; ++i, horizontal = !horizontal) {
          if (horizontal) {
            line(x + s[i], y);
          } else {
            line(x, y + s[i]);
          }
        }
        stack.clear();
        break;
      }
      case 8:  // rrcurveto
        for (std::size_t i = 0; i + 6 <= n; i += 6) rel_curve(i);
        stack.clear();
        break;
      case 24: {  // rcurveline
        std::size_t i = 0;
        // Stopping at 8 keeps two operands for the closing line: with 14 operands, curves start at
        // 0 and 6 and the line uses 12 and 13.
        for (; n - i >= 8; i += 6) rel_curve(i);
        if (n - i >= 2) line(x + s[i], y + s[i + 1]);
        stack.clear();
        break;
      }
      case 25: {  // rlinecurve
        std::size_t i = 0;
        for (; n - i >= 8; i += 2) line(x + s[i], y + s[i + 1]);
        if (n - i >= 6) rel_curve(i);
        stack.clear();
        break;
      }
      case 26:    // vvcurveto
      case 27: {  // hhcurveto
        std::size_t i = 0;
        double extra = 0;
        // A remainder of one is the optional cross-axis offset, which applies to the first curve
        // only and is reset to 0 after it.
        if (n % 4 == 1) extra = s[i++];
        for (; n - i >= 4; i += 4) {
          if (b == 26) {
            double x1 = x + extra, y1 = y + s[i];
            double x2 = x1 + s[i + 1], y2 = y1 + s[i + 2];
            curve(x1, y1, x2, y2, x2, y2 + s[i + 3]);
          } else {
            double x1 = x + s[i], y1 = y + extra;
            double x2 = x1 + s[i + 1], y2 = y1 + s[i + 2];
            curve(x1, y1, x2, y2, x2 + s[i + 3], y2);
          }
          extra = 0;
        }
        stack.clear();
        break;
      }
      case 30:    // vhcurveto
      case 31: {  // hvcurveto
        bool vertical = b == 30;
        for (std::size_t i = 0; n - i >= 4; vertical = !vertical) {
          // Five operands left mark the last curve, whose fifth value frees its end tangent: 9
          // operands are taken as 4 and then 5.
          double last = n - i == 5 ? s[i + 4] : 0;
          // A curve that starts vertical ends horizontal, and the reverse.
          if (vertical) {
            double x1 = x, y1 = y + s[i];
            double x2 = x1 + s[i + 1], y2 = y1 + s[i + 2];
            curve(x1, y1, x2, y2, x2 + s[i + 3], y2 + last);
          } else {
            double x1 = x + s[i], y1 = y;
            double x2 = x1 + s[i + 1], y2 = y1 + s[i + 2];
            curve(x1, y1, x2, y2, x2 + last, y2 + s[i + 3]);
          }
          i += n - i == 5 ? 5 : 4;
        }
        stack.clear();
        break;
      }
      case 12: {
        if (p >= end) return false;
        std::uint8_t op = d[p++];
        if (op >= 34 && op <= 37) flex(op);
        stack.clear();
        break;
      }
      case 10:    // callsubr
      case 29: {  // callgsubr
        if (stack.empty()) return false;
        std::int32_t number = to_i32(stack.back());
        stack.pop_back();
        const std::vector<ByteRange>& subrs = b == 10 ? local_subrs_ : font_.global_subrs;
        // With 10 subroutines and operand -100 the index is -100 + 107 = 7. The 64-bit sum cannot
        // overflow even for a saturated operand, and an empty list rejects every number.
        std::int64_t index = std::int64_t{number} + subr_bias(subrs.size());
        if (index < 0 || index >= static_cast<std::int64_t>(subrs.size())) return false;
        if (!run(subrs[static_cast<std::size_t>(index)], depth + 1)) return false;
        // An endchar or a found width inside the subroutine ends the whole glyph, so each level
        // unwinds here.
        if (done) return true;
        break;
      }
      case 11:  // return
        return true;
      case 14:  // endchar
        take_width(n == 1 || n == 5);
        if (stack.size() >= 4) {
          std::size_t k = stack.size() - 4;
          seac = std::array<double, 4>{s[k], s[k + 1], s[k + 2], s[k + 3]};
        }
        stack.clear();
        done = true;
        return true;
      default:  // 0, 2, 9, 13, 15, 16, 17: reserved or Type 1 leftovers
        stack.clear();
        break;
    }
  }
  return true;
}

namespace {

// The negated comparison also rejects NaN. A fraction is truncated, so 65.5 looks up code 65.
std::optional<std::uint16_t> accent_gid(const CffFont& font, double code) {
  if (!(code >= 0) || code > 255) return std::nullopt;
  return font.std_code_to_gid(static_cast<std::uint32_t>(to_i32(code)));
}

const std::vector<ByteRange>& subrs_of(const CffFont& font, std::size_t fd) {
  return fd < font.local_subrs.size() ? font.local_subrs[fd] : no_subrs();
}

// out is touched only after the glyph's own program succeeds. A composite part that fails is left
// out without failing the whole glyph. depth counts composition levels, apart from the call depth
// that run starts at 0.
bool append_glyph(const CffFont& font, std::uint16_t gid, std::vector<PathSeg>& out, std::uint32_t depth,
                  double dx, double dy, std::size_t& budget) {
  if (depth > kMaxAccentDepth || gid >= font.charstrings.size()) return false;
  Exec exec(font, subrs_of(font, font.fd_index(gid)), dx, dy, budget);
  if (!exec.run(font.charstrings[gid], 0)) return false;
  if (exec.path_open) exec.segments.push_back(PathSeg::close());
  out.insert(out.end(), exec.segments.begin(), exec.segments.end());
  if (exec.seac) {
    const auto [adx, ady, bchar, achar] = *exec.seac;
    if (auto base = accent_gid(font, bchar)) append_glyph(font, *base, out, depth + 1, dx, dy, budget);
    if (auto accent = accent_gid(font, achar))
      append_glyph(font, *accent, out, depth + 1, dx + adx, dy + ady, budget);
  }
  return true;
}

}  // namespace
}  // namespace type2

// A stored width is a difference from the nominal width of the glyph's fd: operand 20 with nominal
// 500 gives 520. A program that ends without one gives the default width.
std::optional<double> CffFont::glyph_width(std::uint16_t gid) const {
  if (gid >= charstrings.size()) return std::nullopt;
  std::size_t budget = type2::kMaxWidthOperations;
  std::size_t fd = fd_index(gid);
  type2::Exec exec(*this, type2::subrs_of(*this, fd), 0, 0, budget);
  exec.width_only = true;
  if (!exec.run(charstrings[gid], 0)) return std::nullopt;
  auto entry = [fd](const std::vector<double>& v) { return fd < v.size() ? v[fd] : 0.0; };
  return exec.width ? *exec.width + entry(nominal_widths) : entry(default_widths);
}

bool CffFont::append_outline(std::uint16_t gid, std::vector<PathSeg>& out, std::uint32_t depth, double dx,
                             double dy) const {
  std::size_t budget = type2::kMaxOutlineOperations;
  return type2::append_glyph(*this, gid, out, depth, dx, dy, budget);
}

// Goes from code to string id to glyph name to gid, because composites name their parts by
// standard encoding code. Id 0 means the code has no glyph.
std::optional<std::uint16_t> CffFont::std_code_to_gid(std::uint32_t code) const {
  if (code > 255) return std::nullopt;
  std::uint16_t sid = cff::standard_encoding_sids()[code];
  if (sid == 0) return std::nullopt;
  auto it = glyph_names.find(std::string(CFF_STANDARD_STRINGS[sid]));
  if (it == glyph_names.end()) return std::nullopt;
  return it->second;
}

}  // namespace quira::fonts

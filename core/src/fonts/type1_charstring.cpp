// The Type 1 charstring interpreter: path operators, subroutines, the flex
// and hint-replacement othersubrs, and accented glyphs (seac).
#include "fonts/type1.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "fonts/encodings.h"

namespace quira::fonts {

namespace {

// Executes one glyph's charstring and collects its outline. The same object runs the subroutines
// it calls, so operands, current point and flex state carry across those calls. The parts of an
// accented glyph get objects of their own and share only the font and the operation budget. Call
// run, then finish once, as finish moves the segments out.
class Interpreter {
 public:
  Interpreter(const Type1Font& font, std::size_t& budget) : font_(font), budget_(budget) {
    stack.reserve(type1::kMaxStack);
  }

  void run(const std::vector<std::uint8_t>& cs, std::uint32_t depth);
  std::optional<std::vector<PathSeg>> finish() {
    // A glyph that broke a bound gives no outline at all, not the part drawn so far.
    if (failed) return std::nullopt;
    if (path_open) segments.push_back(PathSeg::close());
    return std::move(segments);
  }

  std::vector<double> stack;
  // Results that othersubrs leave here until the pop operator moves them to the operand stack.
  std::vector<double> ps_stack;
  std::vector<PathSeg> segments;
  // Absolute points from the movetos between othersubr 1 and othersubr 0.
  std::vector<std::pair<double, double>> flex_points;
  double x = 0, y = 0;
  // Set by a moveto and cleared by closepath or endchar, so a contour closed explicitly is not
  // closed again by the next moveto or by finish.
  bool path_open = false;
  bool in_flex = false;
  bool done = false;    // endchar or seac: the glyph is complete
  bool failed = false;  // a bound was exceeded: the glyph is dropped

 private:
  // Operands count from the bottom of the stack; a missing one reads as 0, so a short operand list
  // still draws.
  double arg(std::size_t i) const { return i < stack.size() ? stack[i] : 0.0; }
  bool push(std::vector<double>& to, double v) {
    if (to.size() >= type1::kMaxStack) {
      failed = true;
      return false;
    }
    to.push_back(v);
    return true;
  }
  void move_to(double dx, double dy) {
    x += dx;
    y += dy;
    // Inside flex a moveto only marks a curve point: the current point moves on, since the next
    // offset is relative to it, but no contour starts.
    if (in_flex) {
      flex_points.emplace_back(x, y);
      return;
    }
    if (path_open) segments.push_back(PathSeg::close());
    segments.push_back(PathSeg::move_to(static_cast<float>(x), static_cast<float>(y)));
    path_open = true;
  }
  void line_to(double nx, double ny) {
    x = nx;
    y = ny;
    segments.push_back(PathSeg::line_to(static_cast<float>(x), static_cast<float>(y)));
  }
  void curve_to(double x1, double y1, double x2, double y2, double x3, double y3) {
    x = x3;
    y = y3;
    segments.push_back(PathSeg::curve_to(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                                         static_cast<float>(y2), static_cast<float>(x3), static_cast<float>(y3)));
  }
  void call_other_subr();
  void seac(std::uint32_t depth);

  const Type1Font& font_;
  std::size_t& budget_;
};

// Also the way back in from seac: each part runs on a fresh interpreter but draws on the caller's
// remaining budget, so nesting cannot multiply the work.
std::optional<std::vector<PathSeg>> outline_with_budget(const Type1Font& font, std::uint16_t gid,
                                                        std::uint32_t depth, std::size_t& budget) {
  if (gid >= font.charstrings.size()) return std::nullopt;
  Interpreter interp(font, budget);
  interp.run(font.charstrings[gid], depth);
  return interp.finish();
}

// Converting a double outside the integer's range is undefined, so large values clamp to the
// limits and NaN becomes 0.
std::int64_t to_int(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9.0e18) return std::numeric_limits<std::int64_t>::min();
  if (v >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

// The top of the stack is the othersubr number, below it the argument count, then the arguments.
// All of them leave the operand stack, whichever case runs.
void Interpreter::call_other_subr() {
  std::int64_t number = -1, count = 0;
  if (!stack.empty()) {
    number = to_int(stack.back());
    stack.pop_back();
  }
  if (!stack.empty()) {
    count = std::max<std::int64_t>(to_int(stack.back()), 0);
    stack.pop_back();
  }
  // A count larger than the stack takes what is there, which keeps the iterator arithmetic in
  // range.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), stack.size());
  std::vector<double> args(stack.end() - static_cast<std::ptrdiff_t>(n), stack.end());
  stack.resize(stack.size() - n);
  switch (number) {
    case 1:
      in_flex = true;
      flex_points.clear();
      break;
    case 0: {
      in_flex = false;
      if (flex_points.size() >= 7) {
        // Flex records seven points, the first being a reference point that is not drawn. The last
        // six are the control and end points of two curves.
        const auto* p = flex_points.data() + flex_points.size() - 6;
        curve_to(p[0].first, p[0].second, p[1].first, p[1].second, p[2].first, p[2].second);
        curve_to(p[3].first, p[3].second, p[4].first, p[4].second, p[5].first, p[5].second);
      }
      flex_points.clear();
      // The next two pops give x, then y.
      if (push(ps_stack, y)) push(ps_stack, x);
      break;
    }
    case 2:
      // Nothing to do: the moveto has already recorded the flex point.
      break;
    case 3:
      // Hint replacement: the pushed 3 is popped and used as the subroutine number, in place of
      // the one that would change hints.
      push(ps_stack, 3);
      break;
    default:
      // Pushed last argument first, so pops restore the order: arguments 10 20 come back as 10,
      // then 20.
      for (auto it = args.rbegin(); it != args.rend() && !failed; ++it) push(ps_stack, *it);
      break;
  }
}

void Interpreter::seac(std::uint32_t depth) {
  const double asb = arg(0), adx = arg(1), ady = arg(2);
  const double bchar = arg(3), achar = arg(4);
  stack.clear();
  // Set before the early returns, so the glyph ends here even when no part can be drawn.
  done = true;
  if (depth > type1::kMaxSeacDepth || font_.name_to_gid.empty()) return;
  auto gid_of = [this](double code) -> std::optional<std::uint16_t> {
    // The negated test also rejects NaN, which must not reach the array index.
    if (!(code >= 0) || code > 255) return std::nullopt;
    std::string_view name = encodings::STANDARD_ENCODING[static_cast<std::size_t>(code)];
    auto it = font_.name_to_gid.find(std::string(name));
    if (name.empty() || it == font_.name_to_gid.end()) return std::nullopt;
    return it->second;
  };
  if (bchar > 255 || achar > 255) return;
  auto base = gid_of(bchar);
  if (!base) return;
  auto base_outline = outline_with_budget(font_, *base, depth + 1, budget_);
  if (!base_outline) {  // the part exceeded a bound: so does the whole
    failed = true;
    return;
  }
  segments.insert(segments.end(), base_outline->begin(), base_outline->end());
  auto accent = gid_of(achar);
  // An accent the font does not have leaves the base glyph standing alone.
  if (!accent) return;
  auto accent_outline = outline_with_budget(font_, *accent, depth + 1, budget_);
  if (!accent_outline) {
    failed = true;
    return;
  }
  // x still holds the side bearing set by hsbw. The accent's outline already includes its own
  // bearing, asb, so that is taken off: adx 120, x 50 and asb 30 shift it by 140.
  const auto ox = static_cast<float>(adx + x - asb), oy = static_cast<float>(ady);
  for (const PathSeg& seg : *accent_outline) {
    std::visit(
        [&](auto s) {
          using S = decltype(s);
          if constexpr (std::is_same_v<S, PathSeg::MoveTo>) {
            segments.push_back(PathSeg::move_to(s.x + ox, s.y + oy));
          } else if constexpr (std::is_same_v<S, PathSeg::LineTo>) {
            segments.push_back(PathSeg::line_to(s.x + ox, s.y + oy));
          } else if constexpr (std::is_same_v<S, PathSeg::CurveTo>) {
            segments.push_back(PathSeg::curve_to(s.x1 + ox, s.y1 + oy, s.x2 + ox, s.y2 + oy, s.x + ox, s.y + oy));
          } else {
            segments.push_back(PathSeg::close());
          }
        },
        seg.value());
  }
}

// Runs one charstring or subroutine and calls itself for callsubr. The done and failed flags are
// tested in each loop, so they unwind all levels, while a plain return leaves just one. Running
// off the end in the middle of an operand stops this level and keeps what was drawn.
void Interpreter::run(const std::vector<std::uint8_t>& cs, std::uint32_t depth) {
  if (depth > type1::kMaxDepth || cs.empty()) return;
  const std::size_t end = cs.size();
  std::size_t p = 0;
  while (p < end && !done && !failed) {
    if (budget_ == 0) {
      failed = true;
      return;
    }
    --budget_;
    const std::uint8_t b = cs[p++];
    if (b >= 32) {
      double v;
      if (b <= 246) {
        // One byte covers -107 to 107: 139 is 0 and 239 is 100.
        v = b - 139;
      } else if (b <= 250) {
        if (p >= end) return;
        // Two bytes cover 108 to 1131: 247 0 gives 108 and 250 255 gives 768 + 255 + 108 = 1131.
        v = (b - 247) * 256 + cs[p++] + 108;
      } else if (b <= 254) {
        if (p >= end) return;
        // The negative mirror: 251 0 gives -108 and 254 255 gives -1131.
        v = -(b - 251) * 256 - cs[p++] - 108;
      } else {
        if (end - p < 4) return;
        std::uint32_t raw = (std::uint32_t{cs[p]} << 24) | (std::uint32_t{cs[p + 1]} << 16) |
                            (std::uint32_t{cs[p + 2]} << 8) | cs[p + 3];
        p += 4;
        // Unlike the shorter forms this is a full signed 32-bit value: FF FF FF FF after the
        // prefix is -1.
        v = static_cast<std::int32_t>(raw);
      }
      push(stack, v);
      continue;
    }
    switch (b) {
      case 13:  // hsbw: the width is not used
        // The current point starts at the left side bearing, so the first moveto is relative to
        // that and not to 0.
        x = arg(0);
        stack.clear();
        break;
      case 21:  // rmoveto
        move_to(arg(0), arg(1));
        stack.clear();
        break;
      case 22:  // hmoveto
        move_to(arg(0), 0);
        stack.clear();
        break;
      case 4:  // vmoveto
        move_to(0, arg(0));
        stack.clear();
        break;
      case 5:  // rlineto
        line_to(x + arg(0), y + arg(1));
        stack.clear();
        break;
      case 6:  // hlineto
        line_to(x + arg(0), y);
        stack.clear();
        break;
      case 7:  // vlineto
        line_to(x, y + arg(0));
        stack.clear();
        break;
      case 8: {  // rrcurveto
        double x1 = x + arg(0), y1 = y + arg(1), x2 = x1 + arg(2), y2 = y1 + arg(3);
        curve_to(x1, y1, x2, y2, x2 + arg(4), y2 + arg(5));
        stack.clear();
        break;
      }
      case 30: {  // vhcurveto: dy1 dx2 dy2 dx3
        double y1 = y + arg(0), x2 = x + arg(1), y2 = y1 + arg(2);
        // Starts vertical and ends horizontal: the first control point keeps x, and the end point
        // keeps the y of the second.
        curve_to(x, y1, x2, y2, x2 + arg(3), y2);
        stack.clear();
        break;
      }
      case 31: {  // hvcurveto: dx1 dx2 dy2 dy3
        double x1 = x + arg(0), x2 = x1 + arg(1), y2 = y + arg(2);
        // Starts horizontal and ends vertical: the first control point keeps y, and the end point
        // keeps the x of the second.
        curve_to(x1, y, x2, y2, x2, y2 + arg(3));
        stack.clear();
        break;
      }
      case 9:  // closepath
        if (path_open) segments.push_back(PathSeg::close());
        path_open = false;
        stack.clear();
        break;
      case 14:  // endchar
        if (path_open) segments.push_back(PathSeg::close());
        path_open = false;
        done = true;
        return;
      case 10: {  // callsubr
        if (stack.empty()) break;
        // Only the number is popped; the operands below it remain for the subroutine. A number out
        // of range is ignored and the charstring goes on.
        std::int64_t number = to_int(stack.back());
        stack.pop_back();
        if (number >= 0 && static_cast<std::uint64_t>(number) < font_.subrs.size())
          run(font_.subrs[static_cast<std::size_t>(number)], depth + 1);
        break;
      }
      case 11:  // return
        return;
      case 12: {
        if (p >= end) return;
        const std::uint8_t op = cs[p++];
        switch (op) {
          case 7:  // sbw: the widths are not used
            x = arg(0);
            y = arg(1);
            stack.clear();
            break;
          case 12: {  // div
            double d = 0, n = 0;
            // The divisor is on top: 300 2 div gives 150. Division by zero gives 0, so no infinity
            // enters the path.
            if (!stack.empty()) d = stack.back(), stack.pop_back();
            if (!stack.empty()) n = stack.back(), stack.pop_back();
            push(stack, d == 0 ? 0 : n / d);
            break;
          }
          case 16:  // callothersubr
            call_other_subr();
            break;
          case 17: {  // pop
            double v = 0;
            if (!ps_stack.empty()) v = ps_stack.back(), ps_stack.pop_back();
            push(stack, v);
            break;
          }
          case 33:  // setcurrentpoint
            // After flex the two pops supply x and y, so this puts the current point where the
            // curves ended.
            x = arg(0);
            y = arg(1);
            stack.clear();
            break;
          case 6:  // seac
            seac(depth);
            return;
          default:  // dotsection, vstem3, hstem3 and unknown
            stack.clear();
            break;
        }
        break;
      }
      default:  // hstem, vstem and unknown operators
        stack.clear();
        break;
    }
  }
}

}  // namespace

std::optional<std::vector<PathSeg>> Type1Font::outline_at_depth(std::uint16_t gid, std::uint32_t depth) const {
  // Every request starts with a full budget, so the cost of one glyph does not affect the next.
  std::size_t budget = type1::kMaxOperations;
  return outline_with_budget(*this, gid, depth, budget);
}

}  // namespace quira::fonts

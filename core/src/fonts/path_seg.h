// One element of a glyph outline in font units (y upwards), as the CFF and
// Type 1 charstring interpreters emit it and the glyph rasteriser consumes it.
// Scaling to an em and to device space is the consumer's business.
#pragma once

#include <variant>

namespace quira::fonts {

class PathSeg {
 public:
  enum class Kind { MoveTo, LineTo, CurveTo, Close };

  struct MoveTo {
    float x = 0, y = 0;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
  };
  struct LineTo {
    float x = 0, y = 0;
    friend bool operator==(const LineTo&, const LineTo&) = default;
  };
  // A cubic Bezier segment: two control points, then the end point.
  struct CurveTo {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x = 0, y = 0;
    friend bool operator==(const CurveTo&, const CurveTo&) = default;
  };
  struct Close {
    friend bool operator==(Close, Close) { return true; }
  };
  using Value = std::variant<MoveTo, LineTo, CurveTo, Close>;

  PathSeg() = default;
  PathSeg(Value v) : value_(v) {}

  static PathSeg move_to(float x, float y) { return Value(MoveTo{x, y}); }
  static PathSeg line_to(float x, float y) { return Value(LineTo{x, y}); }
  static PathSeg curve_to(float x1, float y1, float x2, float y2, float x, float y) {
    return Value(CurveTo{x1, y1, x2, y2, x, y});
  }
  static PathSeg close() { return Value(Close{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }

  // Lenient accessors: nullptr on another kind.
  const MoveTo* move_if() const { return std::get_if<MoveTo>(&value_); }
  const LineTo* line_if() const { return std::get_if<LineTo>(&value_); }
  const CurveTo* curve_if() const { return std::get_if<CurveTo>(&value_); }
  bool is_close() const { return kind() == Kind::Close; }

  friend bool operator==(const PathSeg&, const PathSeg&) = default;

 private:
  Value value_ = Close{};
};

}  // namespace quira::fonts

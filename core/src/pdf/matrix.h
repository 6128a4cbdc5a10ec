// Points and affine matrices in PDF order, shared by the interpreter, the
// display list and the rasteriser, and by the text state the font layer
// reads: kept in the bottom layer for that. Plain values with no includes,
// so any header may take them in.
#pragma once

namespace quira {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// [a b c d e f]: (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Matrix identity() { return {}; }
  static constexpr Matrix translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  // m1 × m2: applies m1 first, then m2 (cm sets CTM = concat(operand, CTM)).
  static constexpr Matrix concat(const Matrix& m1, const Matrix& m2) {
    return {m1.a * m2.a + m1.b * m2.c,        m1.a * m2.b + m1.b * m2.d,
            m1.c * m2.a + m1.d * m2.c,        m1.c * m2.b + m1.d * m2.d,
            m1.e * m2.a + m1.f * m2.c + m2.e, m1.e * m2.b + m1.f * m2.d + m2.f};
  }

  constexpr Point transform(double x, double y) const { return {a * x + c * y + e, b * x + d * y + f}; }
  constexpr Point transform(Point p) const { return transform(p.x, p.y); }

  friend bool operator==(const Matrix&, const Matrix&) = default;
};

}  // namespace quira

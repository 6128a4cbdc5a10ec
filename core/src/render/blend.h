// The sixteen PDF blend functions B(Cb, Cs) on straight RGB in 0..1: the
// twelve separable ones per component, Hue, Saturation, Color and
// Luminosity on whole colours. Compositing itself is the canvas's.
#pragma once

#include <algorithm>
#include <cmath>

#include "pdf/paint.h"

namespace quira::blend_rgb {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

inline double lum(const Rgb& c) { return 0.3 * c.r + 0.59 * c.g + 0.11 * c.b; }
inline double sat(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

// One component of a separable mode; any other mode gives the source.
inline double sep(BlendMode mode, double b, double s) {
  switch (mode) {
    case BlendMode::Multiply:
      return b * s;
    case BlendMode::Screen:
      return b + s - b * s;
    case BlendMode::Overlay:
      if (b <= 0.5) return 2 * s * b;
      return s + (2 * b - 1) - (2 * b - 1) * s;
    case BlendMode::Darken:
      return std::min(b, s);
    case BlendMode::Lighten:
      return std::max(b, s);
    case BlendMode::ColorDodge:
      if (b <= 0) return 0;
      if (s >= 1) return 1;
      return std::min(1.0, b / (1 - s));
    case BlendMode::ColorBurn:
      if (b >= 1) return 1;
      if (s <= 0) return 0;
      return 1 - std::min(1.0, (1 - b) / s);
    case BlendMode::HardLight:
      if (s <= 0.5) return 2 * b * s;
      return b + (2 * s - 1) - (2 * s - 1) * b;
    case BlendMode::SoftLight: {
      if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
      double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case BlendMode::Difference:
      return std::abs(b - s);
    case BlendMode::Exclusion:
      return b + s - 2 * b * s;
    default:
      return s;
  }
}

inline Rgb set_lum(const Rgb& c, double l) {
  double d = l - lum(c);
  Rgb o{c.r + d, c.g + d, c.b + d};
  double L = lum(o);
  double n = std::min({o.r, o.g, o.b});
  double x = std::max({o.r, o.g, o.b});
  if (n < 0) {
    double k = L / std::max(L - n, 1e-9);
    o = {L + (o.r - L) * k, L + (o.g - L) * k, L + (o.b - L) * k};
  }
  if (x > 1) {
    double k = (1 - L) / std::max(x - L, 1e-9);
    o = {L + (o.r - L) * k, L + (o.g - L) * k, L + (o.b - L) * k};
  }
  return o;
}

inline Rgb set_sat(const Rgb& c, double s) {
  double v[3] = {c.r, c.g, c.b};
  int i_min = 0, i_mid = 1, i_max = 2;
  // A stable three-element sort: equal values keep R, G, B order.
  if (v[i_mid] < v[i_min]) std::swap(i_min, i_mid);
  if (v[i_max] < v[i_mid]) std::swap(i_mid, i_max);
  if (v[i_mid] < v[i_min]) std::swap(i_min, i_mid);
  double out[3];
  if (v[i_max] > v[i_min]) {
    out[i_mid] = (v[i_mid] - v[i_min]) * s / (v[i_max] - v[i_min]);
    out[i_max] = s;
  } else {
    out[i_mid] = out[i_max] = 0;
  }
  out[i_min] = 0;
  return {out[0], out[1], out[2]};
}

// B(Cb, Cs) of any mode; Normal and unknown codes give Cs.
inline Rgb blend(BlendMode mode, const Rgb& cb, const Rgb& cs) {
  switch (mode) {
    case BlendMode::Hue:
      return set_lum(set_sat(cs, sat(cb)), lum(cb));
    case BlendMode::Saturation:
      return set_lum(set_sat(cb, sat(cs)), lum(cb));
    case BlendMode::Color:
      return set_lum(cs, lum(cb));
    case BlendMode::Luminosity:
      return set_lum(cb, lum(cs));
    default:
      return {sep(mode, cb.r, cs.r), sep(mode, cb.g, cs.g), sep(mode, cb.b, cs.b)};
  }
}

}  // namespace quira::blend_rgb

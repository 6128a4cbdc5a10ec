// The graphics state that q copies and Q restores while a content stream is
// interpreted; the text state beside it is fonts/text_state.h. Colours here
// are as the colour operators set them, before transfer functions and
// constant alphas. The interpreter owns the operators that change these fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/shared_records.h"
#include "pdf/matrix.h"
#include "pdf/paint.h"

namespace quira {

// /TR of a graphics-state dictionary: one optional function per component.
struct TransferFunctions {
  SharedFunction red;
  SharedFunction green;
  SharedFunction blue;
};

// A pattern selected as fill or stroke colour. The name is looked up again
// at every painting operator; the fallback colour paints when it cannot be.
struct PatternPaint {
  std::optional<Rgba> color;
  std::string name;
  friend bool operator==(const PatternPaint&, const PatternPaint&) = default;
};

struct GraphicsState {
  std::optional<TransferFunctions> transfer;
  std::optional<PatternPaint> fill_pattern;
  std::optional<PatternPaint> stroke_pattern;
  std::vector<double> dash_array;
  // A null colour space is DeviceGray, the initial space.
  SharedColorSpace stroke_color_space;
  SharedColorSpace fill_color_space;
  Matrix ctm;
  Rgba stroke_color{0, 0, 0, 1};
  Rgba fill_color{0, 0, 0, 1};
  double line_width = 1.0;
  double miter_limit = 10.0;
  double dash_phase = 0.0;
  double flatness = 1.0;  // stored only; flattening takes the caller's tolerance
  double fill_alpha = 1.0;    // ca
  double stroke_alpha = 1.0;  // CA
  SharedSoftMask soft_mask;
  std::uint8_t line_cap = 0;   // 0 butt, 1 round, 2 projecting square
  std::uint8_t line_join = 0;  // 0 miter, 1 round, 2 bevel
  BlendMode blend_mode = BlendMode::Normal;

  // Each present transfer function replaces its component by its first
  // output clamped to 0..1 (no output: unchanged); alpha never changes.
  // Defined beside Function::eval, which it needs.
  Rgba apply_transfer(Rgba color) const;
};

}  // namespace quira

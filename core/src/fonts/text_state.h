// The text state of a content stream (Tf, Tc, Tw, Tz, TL, Ts, Tm, Tlm, Tr)
// as the interpreter keeps it and the font layer reads it when decoding a
// shown string. Values only; the interpreter owns the operators that set them.
#pragma once

#include <cstdint>
#include <string>

#include "pdf/matrix.h"

namespace quira {

struct TextState {
  std::string font;  // Tf resource name, without the slash
  double char_spacing = 0;         // Tc
  double word_spacing = 0;         // Tw
  double horizontal_scaling = 100; // Tz, percent
  double leading = 0;              // TL
  double font_size = 12;
  double rise = 0;                 // Ts
  Matrix text_matrix;              // Tm
  Matrix text_line_matrix;         // Tlm
  std::int32_t render_mode = 0;    // Tr
};

}  // namespace quira

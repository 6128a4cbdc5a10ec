// The smaller of two coordinates where a NaN from a request must not win.
#pragma once

#include <algorithm>
#include <cmath>

namespace quira::app {

// The smaller of two numbers, NaN losing to the other operand.
inline double min_of(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

}  // namespace quira::app

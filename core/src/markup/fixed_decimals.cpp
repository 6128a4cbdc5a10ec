/*
 * Writes a double in fixed notation through fmt, refusing infinities and NaN first, as PDF has no
 * number form for them.
 */
#include "markup/fixed_decimals.h"

#include <fmt/format.h>

#include <cmath>

#include "pdf/error.h"

namespace quira::markup {

std::string fixed_decimals(double value, int digits) {
  if (!std::isfinite(value)) throw PdfError::other("Cannot write a non-finite number into page content");
  return fmt::format("{:.{}f}", value, digits);
}

}  // namespace quira::markup

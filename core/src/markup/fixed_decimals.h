// Numbers with a fixed count of decimals for the content that annotations
// and watermarks write: correctly rounded from the double's exact value.
#pragma once

#include <string>

namespace quira::markup {

// "200.00" for (200, 2); a negative value keeps its sign. Non-finite values
// fail with the content writers' PdfError::Other.
std::string fixed_decimals(double value, int digits);

}  // namespace quira::markup

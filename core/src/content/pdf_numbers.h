// Reading numbers and matrices out of PDF arrays, the lenient way content
// code needs: references followed, non-numbers read as 0.
#pragma once

#include <vector>

#include "pdf/matrix.h"

namespace quira {

class Document;
class PdfObject;

namespace graphics {

// The resolved array's elements, each resolved: Integer converted, Real as
// is, anything else 0. Empty for a missing object or a non-array.
std::vector<double> numbers_from(const Document& doc, const PdfObject* object);
// The first six numbers, or the identity when there are fewer than six.
Matrix matrix_from_pdf(const Document& doc, const PdfObject* object);

}  // namespace graphics
}  // namespace quira

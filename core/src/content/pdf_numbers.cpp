/*
 * Reads PDF arrays into plain doubles and matrices, with defaults standing in for malformed input.
 */
#include "content/pdf_numbers.h"

#include "pdf/document.h"

namespace quira::graphics {

std::vector<double> numbers_from(const Document& doc, const PdfObject* object) {
  std::vector<double> out;
  if (!object) return out;
  const auto* items = doc.resolve(*object).array_if();
  if (!items) return out;
  out.reserve(items->size());
  // A non-number still fills its slot, so the entries after it keep their positions.
  for (const auto& item : *items) out.push_back(doc.resolve(item).number_if().value_or(0.0));
  return out;
}

Matrix matrix_from_pdf(const Document& doc, const PdfObject* object) {
  auto n = numbers_from(doc, object);
  if (n.size() < 6) return Matrix::identity();
  return {n[0], n[1], n[2], n[3], n[4], n[5]};
}

}  // namespace quira::graphics

// Page copies on hostile files: extract the first page, the first two in
// reverse order, and merge the file into a copy of itself. Reference
// cycles, long chains and broken objects must end quickly, and every
// reference of an extract must name a copy (generation 0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pages/page_ops.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace {

// A new document holds only copies, whose references all have generation 0.
void check_generations(const quira::Document& doc) {
  std::vector<const quira::PdfObject*> stack;
  for (const auto& [id, object] : doc.objects()) stack.push_back(&object);
  while (!stack.empty()) {
    const quira::PdfObject* value = stack.back();
    stack.pop_back();
    if (auto ref = value->reference_if(); ref && ref->gen != 0) std::abort();
    if (const auto* items = value->array_if())
      for (const auto& item : *items) stack.push_back(&item);
    if (const auto* dict = value->dict_if())
      for (const auto& entry : *dict) stack.push_back(&entry.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira;
  try {
    const Document doc = Document::from_bytes(ByteView(data, size));
    const std::size_t pages = doc.page_count();
    if (pages == 0) return 0;
    for (const auto& order : {std::vector<std::size_t>{0}, std::vector<std::size_t>{pages > 1 ? 1u : 0u, 0}}) {
      try {
        Document out = page::extract_pages(doc, order);
        if (out.page_count() != order.size()) std::abort();
        check_generations(out);
        (void)out.to_bytes();
      } catch (const PdfError&) {
      }
    }
    Document merged = Document::from_bytes(ByteView(data, size));
    merge::append_document_pages(merged, doc);
    (void)merged.to_bytes();
  } catch (const PdfError&) {
  }
  return 0;
}

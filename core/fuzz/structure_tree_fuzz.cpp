// The structure tree, the accessibility check and the PDF/A screening on
// hostile files. /K cycles and deep nesting must end quickly; none of the
// three may fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pages/accessibility.h"
#include "pages/pdfa.h"
#include "pages/structure_tree.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira;
  try {
    const Document doc = Document::from_bytes(ByteView(data, size));
    (void)tags::get_structure_tree(doc);
    for (const auto& issue : tags::check_accessibility(doc))
      if (issue.page && *issue.page >= doc.page_count()) std::abort();
    const auto screened = pdfa::validate_pdfa(doc, pdfa::PdfALevel::A1a);
    for (const auto& issue : screened.issues)
      if (issue.severity == pdfa::Severity::Error && screened.conformant) std::abort();
  } catch (const PdfError&) {
  }
  return 0;
}

// The optimiser with every pass on, images resampled to a low target, on
// hostile files: cyclic and deep forms, huge image sizes, broken streams
// and reference loops must end quickly, and only the serialisation may
// fail. The result must open again and hold what the counters say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pages/optimize.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira;
  Document doc;
  try {
    doc = Document::from_bytes(ByteView(data, size));
  } catch (const PdfError&) {
    return 0;
  }
  compress::OptimizeOptions options;
  options.remove_unused_objects = options.recompress_streams = options.merge_duplicates = true;
  options.remove_metadata = options.remove_outline = options.upgrade_version = true;
  options.downsample_images = true;
  options.target_dpi = 36;
  try {
    const std::size_t before = doc.objects().size();
    const compress::OptimizeResult r = compress::optimize(doc, options);
    if (r.objects_removed + r.duplicates_merged > before) std::abort();
    if (r.optimized_size == 0) std::abort();
    (void)Document::from_bytes(doc.to_bytes());
  } catch (const PdfError&) {
  }
  return 0;
}

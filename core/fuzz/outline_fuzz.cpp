// The outline on hostile files: read it, rewrite what was read, add one
// item, then read again; page labels on the way. Cycles, deep nesting and
// broken destinations must end quickly. A PdfError is a clean refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pages/outline.h"
#include "pages/page_labels.h"
#include "pdf/document.h"
#include "pdf/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quira;
  try {
    Document doc = Document::from_bytes(ByteView(data, size));
    const auto read = bookmarks::get_bookmarks(doc);
    const std::size_t pages = doc.page_count();
    for (const auto& item : read)
      if (item.page_index && *item.page_index >= pages) std::abort();
    bookmarks::set_bookmarks(doc, bookmarks::infos_to_bookmarks(read));
    if (bookmarks::get_bookmarks(doc).size() != read.size()) std::abort();
    bookmarks::add_bookmark(doc, bookmarks::Bookmark{"fuzz", 0, {}, 0.0, true});
    page::set_page_labels(doc, 1, "r");
    (void)doc.to_bytes();
  } catch (const PdfError&) {
  }
  return 0;
}

// Hostile files through the page text model: editable streams, spans,
// lines, blocks and invisible word boxes of the first pages. Errors are
// PdfError; nothing may crash, hang or run away with memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pdf/document.h"
#include "pdf/error.h"
#include "text_edit/editable_streams.h"
#include "text_edit/page_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace te = quira::text_edit;
  try {
    const quira::Document doc = quira::Document::from_bytes(quira::ByteView(data, size));
    const std::size_t pages = std::min<std::size_t>(doc.page_count(), 3);
    for (std::size_t page = 0; page < pages; ++page) {
      try {
        (void)te::collect_editable_streams(doc, page);
        const auto blocks = te::get_text_blocks(doc, page);
        const auto spans = te::get_text_spans_unmerged(doc, page);
        if (!spans.empty()) {
          const auto& s = spans.front();
          (void)te::invisible_word_boxes(doc, page, s.text, s.font_size, s.raw_x, s.raw_y);
          (void)te::resolve_stream_for_edit(doc, page, s.font_name, s.text, s.raw_font_size, s.raw_x, s.raw_y);
        }
        (void)te::page_font_cache(doc, page);
      } catch (const quira::PdfError&) {
      }
    }
  } catch (const quira::PdfError&) {
  }
  return 0;
}

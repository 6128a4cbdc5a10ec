/*
 * Keeps the results of reading a page and drops them all together once the document's revision
 * moves on. Each accessor checks the revision before it looks at a stored value, directly or
 * through stream_data.
 */
#include "text_edit/page_reading.h"

#include <utility>

#include "text_edit/page_text.h"

namespace quira::text_edit {

PageReading::PageReading(const Document& doc, std::size_t page_index)
    : doc_(&doc), page_index_(page_index), revision_(doc.revision()) {}

// A failure is stored like a value: later calls rethrow it without running the reader again, until
// follow_document clears the entry.
template <class T, class Reader>
const T& PageReading::read_once(Read<T>& read, Reader&& reader) {
  if (!read.value && !read.failure) {
    try {
      read.value.emplace(reader());
    } catch (...) {
      read.failure = std::current_exception();
    }
  }
  if (read.failure) std::rethrow_exception(read.failure);
  return *read.value;
}

void PageReading::follow_document() {
  if (doc_->revision() == revision_) return;
  revision_ = doc_->revision();
  spans_ = {};
  page_fonts_.reset();
  streams_ = {};
  stream_data_.clear();
  stream_fonts_.clear();
}

const std::vector<TextSpan>& PageReading::unmerged_spans() {
  follow_document();
  return read_once(spans_, [&] { return get_text_spans_unmerged(*doc_, page_index_); });
}

const FontTable& PageReading::page_fonts() {
  follow_document();
  // Kept outside read_once, so an exception here is not remembered and the next call tries again.
  if (!page_fonts_) page_fonts_ = page_font_cache(*doc_, page_index_);
  return *page_fonts_;
}

const std::vector<EditableStream>& PageReading::editable_streams() {
  follow_document();
  return read_once(streams_, [&] { return collect_editable_streams(*doc_, page_index_); });
}

const std::string& PageReading::stream_data(ObjectId stream) {
  follow_document();
  // Map nodes stay put, so adding another stream leaves references handed out earlier valid.
  return read_once(stream_data_[stream], [&] { return edit_stream_data(*doc_, stream); });
}

const FontTable& PageReading::stream_fonts(const EditableStream& stream) {
  // Must come first: it also drops outdated entries before stream_fonts_ is consulted.
  const std::string& data = stream_data(stream.id);
  return read_once(stream_fonts_[stream.id], [&] { return stream_font_table(*doc_, stream, data); });
}

}  // namespace quira::text_edit

// What the steps of one text edit read of a page by interpreting or
// decoding its content: the page's text spans, the fonts its content
// selects, its editable streams and each stream's data and fonts. Each is
// read on first use and kept while the document stays at the revision it
// was read at, so that locating, measuring and rewriting a line read the
// page once between them, and a step after a change reads it afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "text_edit/editable_streams.h"
#include "text_edit/font_encoding.h"
#include "text_edit/text_records.h"

namespace quira::text_edit {

class PageReading {
 public:
  // The document must outlive the reading. A reference handed out stays
  // valid until a call made after the document changed.
  PageReading(const Document& doc, std::size_t page_index);

  const Document& document() const { return *doc_; }
  std::size_t page_index() const { return page_index_; }

  // get_text_spans_unmerged of the page; its failure is thrown again.
  const std::vector<TextSpan>& unmerged_spans();
  // page_font_cache of the page.
  const FontTable& page_fonts();
  // collect_editable_streams of the page; its failure is thrown again.
  const std::vector<EditableStream>& editable_streams();
  // edit_stream_data of the stream; its failure is thrown again.
  const std::string& stream_data(ObjectId stream);
  // stream_font_table of a stream of editable_streams over its data; its
  // failure is thrown again.
  const FontTable& stream_fonts(const EditableStream& stream);

 private:
  // A value read, or the failure of reading it.
  template <class T>
  struct Read {
    std::optional<T> value;
    std::exception_ptr failure;
  };
  template <class T, class Reader>
  static const T& read_once(Read<T>& read, Reader&& reader);

  // Forgets everything read when the document has changed since.
  void follow_document();

  const Document* doc_;
  std::size_t page_index_;
  std::uint64_t revision_;
  Read<std::vector<TextSpan>> spans_;
  std::optional<FontTable> page_fonts_;
  Read<std::vector<EditableStream>> streams_;
  std::map<ObjectId, Read<std::string>> stream_data_;
  std::map<ObjectId, Read<FontTable>> stream_fonts_;
};

}  // namespace quira::text_edit

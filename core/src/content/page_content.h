// Page content streams after loading: decoding stream data through its
// filter chain, joining a page's content streams, replacing a stream's data
// and appending content to a page. Readers never fail (undecodable data
// reads as no bytes); the two writers change the object table in place and
// leave undo to their callers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace quira {

namespace content {

// Filters one stream may chain; a longer chain decodes to no bytes (real
// files use at most three or four).
inline constexpr std::size_t kMaxFilterChainLength = 16;
// Arrays and references followed inside one /Contents value; a cycle or a
// deeper nesting contributes nothing below this depth.
inline constexpr int kMaxContentNesting = 16;
// Elements visited while joining one /Contents value: arrays that refer to
// each other cannot multiply the work.
inline constexpr std::size_t kMaxContentParts = 1'000'000;
// Joined content bytes; the rest is dropped, as for one decoded stream.
inline constexpr std::size_t kMaxJoinedContentBytes = 400'000'000;

// /Filter (else /F), resolved: a name, or the names of an array in order.
std::vector<std::string> stream_filter_names(const Document& doc, const Dictionary& dict);
// The ids of the references in the page's /Contents (one reference, an
// array of them, or a reference to such an array); empty for a direct
// stream or a missing page.
std::vector<ObjectId> page_content_stream_ids(const Document& doc, ObjectId page);
// New unencoded data for a stream: /Filter and /DecodeParms removed, /Length
// set. ObjectNotFound, or InvalidStructure for an object that is no stream.
void patch_stream_data(Document& doc, ObjectId stream, Bytes data);
// Appends content that starts from the page's initial graphics state:
// /Contents becomes [q, old streams..., Q + bytes], or one stream of the
// bytes alone for a page without content. ObjectNotFound for a missing page.
void append_to_page_contents(Document& doc, ObjectId page, ByteView bytes);

}  // namespace content

namespace graphics {

// The decoded data when the object resolves to a stream (empty when its
// filters fail); none for anything else.
std::optional<Bytes> decompressed_stream_data_pub(const Document& doc, const PdfObject& object);

}  // namespace graphics
}  // namespace quira

// Custom stamps: a caller-drawn content stream wrapped into a Form XObject
// with a Helvetica resource named Helv (WinAnsiEncoding, so the caller's
// strings are codes of that encoding), used as the normal appearance of a
// Stamp annotation linked to the page.
#pragma once

#include <cstddef>
#include <string_view>

#include "markup/annotation.h"
#include "pdf/document.h"

namespace quira::annotations {

// Objects in the order font, appearance, annotation; the appearance's box is
// [0 0 |x2 - x1| |y2 - y1|] and the content is copied unchanged.
ObjectId add_custom_stamp(Document& doc, std::size_t page_index, Rect rect, std::string_view stamp_name,
                          ByteView content);

}  // namespace quira::annotations

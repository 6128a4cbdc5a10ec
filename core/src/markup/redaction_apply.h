// Applying redactions: the page driver that runs the engine over a page's
// content, carries out its mutations, paints the fill boxes and overlay
// texts, removes the annotations under the areas and the marks, drops
// every signature and whatever the change orphaned. Also the image-only
// erasing that text editing uses on scanned pages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "markup/annotation.h"
#include "markup/redaction_records.h"
#include "pdf/document.h"

namespace quira::redaction {

// Rounds of the engine over one page: a run that changed in place an
// object it draws twice runs again with such objects treated as shared.
inline constexpr int kMaxEngineRounds = 4;

// The marks of one page, applied under the "redact" fault guard.
RedactionResult apply_redactions(Document& doc, std::size_t page_index);
// Every page in order; the first failing page ends it with its error, the
// pages before it staying applied.
RedactionResult apply_all_redactions(Document& doc);
// The work for one page, unguarded.
RedactionResult apply_redactions_inner(Document& doc, std::size_t page_index);

// Erasing is not removal: only the pixels of images (also inside forms)
// under the boxes take the colour sampled around each box; text, paths,
// annotations and signatures stay, and so does the record of the opened
// file, as for any edit. Boxes are in page space, corners in any order;
// boxes no wider or taller than 0.01 are ignored. InvalidPageIndex only.
RedactionResult erase_image_pixels_in(Document& doc, std::size_t page_index,
                                      const std::vector<annotations::Rect>& boxes);

// A backslash before "(", ")" and "\"; every other byte as it is.
std::string escape_pdf_string(std::string_view text);

}  // namespace quira::redaction

// PowerPoint packages as new documents: one page per slide (more when its
// text runs past the bottom), each paragraph's text on wrapped lines in the
// text set-up of to_pdf. Shapes, pictures, layouts, masters, notes and
// formatting are not reproduced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/page_builder.h"
#include "convert/to_pdf.h"
#include "convert/zip_read.h"
#include "pdf/document.h"

namespace quira::convert {

// (slide number, entry name) of every "ppt/slides/slide{n}.*" entry, sorted
// by number with equal numbers kept in archive order.
std::vector<std::pair<std::uint64_t, std::string>> pptx_slides(const ZipArchive& archive);
// The paragraphs of one slide's XML, references decoded, white space
// collapsed, empty ones left out.
std::vector<std::string> slide_paragraphs(std::string_view xml);

// "PPTX file contains no slides", the ZIP reader's errors, "Page too small
// for text", too_many_pages().
Document pptx_to_pdf(ByteView bytes, const TextToPdfOptions& options, const ImportControl& control = {});

}  // namespace quira::convert

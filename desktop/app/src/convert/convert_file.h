// Converting one file of another kind into a PDF file on disk: the output
// name (given, or a free one claimed beside the input), the importer chosen
// by extension, and the one write. Touches no session state.
#pragma once

#include <optional>
#include <string>

#include "convert/page_builder.h"

namespace quira::app {

// The path written. CommandError with the texts of the conversion command:
// "File not found: {}", "The file is already a PDF.", the unsupported-kind
// message, the read error's own text, "{Kind} conversion failed: {}" and
// "Failed to save PDF: {}". On failure no file is left behind: an existing
// output is untouched and a claimed new name is removed.
std::string convert_file_to_pdf(const std::string& input_path, const std::optional<std::string>& output_path,
                                const convert::ImportControl& control = {});

}  // namespace quira::app

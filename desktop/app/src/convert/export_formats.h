// The document exports by target name ("docx", "txt", "md"...), each with
// the option values that both the export commands and the batch conversion
// pass, so that one file converted either way gives the same bytes.
#pragma once

#include <functional>
#include <string_view>

#include "pdf/object.h"

namespace quira {
class Document;
}

namespace quira::app {

using DocumentExport = std::function<Bytes(const Document&)>;

// The export of a target other than "pdf" and "png"; none for any other name.
// Exports throw the engine's PdfError.
const DocumentExport* document_export(std::string_view target);

}  // namespace quira::app

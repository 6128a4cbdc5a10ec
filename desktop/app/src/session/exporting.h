// Exporting the open document to a file the user chose: the document lock
// held across the conversion and the write, one write through a temporary
// file, and the byte count. Only reads the document: no undo step, dirty
// flag, event or audit. Pending redaction marks are applied to the copy that
// is converted and stay marks in the open document.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pdf/document.h"
#include "session/app_state.h"

namespace quira::app {

// The output of one export.
using ExportBytes = std::function<Bytes(const Document&)>;

// "No document open", "Failed to apply pending redactions: {}", the
// engine's PdfError message, or the system's text of a failed write (the
// old file untouched then).
std::uint64_t export_open_document(AppState& state, const std::string& save_path, const ExportBytes& convert);

// The tables of one page as a workbook; "Page index out of range" first.
std::uint64_t export_page_tables(AppState& state, std::size_t page_index, const std::string& save_path);

}  // namespace quira::app

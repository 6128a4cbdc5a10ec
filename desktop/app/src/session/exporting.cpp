#include "session/exporting.h"

#include <optional>

#include "convert/xlsx_export.h"
#include "markup/redaction_marks.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/saving.h"

namespace quira::app {
namespace {

// Pending marks keep their text out of an export as they do out of a save;
// they are applied to a copy, so the open document keeps them as marks.
Bytes convert_redacted(const Document& doc, const ExportBytes& convert) {
  if (redaction::pending_redaction_total(doc) == 0) return convert(doc);
  Document copy = doc;
  apply_pending_redactions_before_export(copy);
  return convert(copy);
}

}  // namespace

// Every failure comes back as its text, so the lock is released unmarked
// before it is thrown.
std::uint64_t export_open_document(AppState& state, const std::string& save_path, const ExportBytes& convert) {
  std::optional<std::string> error;
  std::uint64_t written = 0;
  {
    auto doc = lock_or_recover(*state.doc);
    if (!doc->has_value()) {
      error = "No document open";
    } else {
      try {
        const Bytes output = convert_redacted(**doc, convert);
        write_file_replacing(save_path, output);
        written = output.size();
      } catch (const PdfError& e) {
        error = e.message();
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  }
  if (error) fail(*error);
  return written;
}

std::uint64_t export_page_tables(AppState& state, std::size_t page_index, const std::string& save_path) {
  return export_open_document(state, save_path, [page_index](const Document& doc) {
    if (page_index >= doc.page_count()) throw CommandError("Page index out of range");
    xlsx::XlsxExportOptions options;
    options.start_page = page_index;
    options.end_page = page_index;
    return convert::to_xlsx(doc, options);
  });
}

}  // namespace quira::app

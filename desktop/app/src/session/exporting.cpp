#include "session/exporting.h"

#include <optional>

#include "convert/xlsx_export.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "session/command_error.h"

namespace quira::app {

namespace {

ByteView view_of(const Bytes& bytes) { return bytes; }
ByteView view_of(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Every failure comes back as its text, so the lock is released unmarked
// before it is thrown.
template <class Convert>
std::uint64_t export_locked(AppState& state, const std::string& save_path, const Convert& convert) {
  std::optional<std::string> error;
  std::uint64_t written = 0;
  {
    auto doc = lock_or_recover(*state.doc);
    if (!doc->has_value()) {
      error = "No document open";
    } else {
      try {
        const auto output = convert(**doc);
        const ByteView bytes = view_of(output);
        write_file_replacing(save_path, bytes);
        written = bytes.size();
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

}  // namespace

std::uint64_t export_open_document(AppState& state, const std::string& save_path,
                                   const ExportBytes& convert) {
  return export_locked(state, save_path, convert);
}

std::uint64_t export_open_document_text(AppState& state, const std::string& save_path,
                                        const ExportText& convert) {
  return export_locked(state, save_path, convert);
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

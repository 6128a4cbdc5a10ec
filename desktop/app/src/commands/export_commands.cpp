// Export commands: the open document converted and written to `savePath`,
// answered with the byte count. Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "convert/csv_export.h"
#include "convert/docx_layout.h"
#include "convert/pptx_export.h"
#include "convert/xlsx_export.h"
#include "session/exporting.h"

namespace quira::app::commands {

namespace {

// The option values every caller of the spreadsheet and CSV exports passes:
// all pages, tolerances 5 and 3, table detection and a sheet per page.
Bytes xlsx_of(const Document& doc) { return convert::to_xlsx(doc, {}); }
// Heading ratio 1.3, pictures at 200 dpi, every switch on; 10 x 7.5 inch slides.
Bytes docx_of(const Document& doc) { return convert::to_docx(doc, {}); }
Bytes pptx_of(const Document& doc) { return convert::to_pptx(doc, {}); }
std::string csv_of(const Document& doc) { return convert::to_csv(doc, {}); }

template <Bytes (*Convert)(const Document&)>
ipc::Result export_bytes(ipc::Args& a) {
  auto state = a.state();
  const auto path = a.get<std::string>("savePath");
  return ipc::ok_json(export_open_document(*state, path, Convert));
}

template <std::string (*Convert)(const Document&)>
ipc::Result export_text(ipc::Args& a) {
  auto state = a.state();
  const auto path = a.get<std::string>("savePath");
  return ipc::ok_json(export_open_document_text(*state, path, Convert));
}

}  // namespace

void bind_export_commands(ipc::CommandTable& t) {
  t.bind("convert_to_docx", export_bytes<docx_of>);
  t.bind("convert_to_pptx", export_bytes<pptx_of>);
  t.bind("convert_to_xlsx", export_bytes<xlsx_of>);
  t.bind("convert_to_csv", export_text<csv_of>);
  t.bind("export_page_tables", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto path = a.get<std::string>("savePath");
    return ipc::ok_json(export_page_tables(*state, static_cast<std::size_t>(page), path));
  });
}

}  // namespace quira::app::commands

// Export commands: the open document converted and written to `savePath`,
// answered with the byte count. Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "commands/registry.h"
#include "convert/export_formats.h"
#include "session/exporting.h"

namespace quira::app::commands {

namespace {

// A target name as a template argument, since wrappers capture nothing.
template <std::size_t N>
struct Target {
  constexpr Target(const char (&text)[N]) { std::copy_n(text, N, name); }
  char name[N];
};

// The export of the target with the option values every caller passes.
template <Target T>
ipc::Result export_to(ipc::Args& a) {
  auto state = a.state();
  const auto path = a.get<std::string>("savePath");
  return ipc::ok_json(export_open_document(*state, path, *document_export(T.name)));
}

}  // namespace

void bind_export_commands(ipc::CommandTable& t) {
  t.bind("convert_to_docx", export_to<"docx">);
  t.bind("convert_to_pptx", export_to<"pptx">);
  t.bind("convert_to_xlsx", export_to<"xlsx">);
  t.bind("convert_to_csv", export_to<"csv">);
  t.bind("convert_to_html", export_to<"html">);
  t.bind("convert_to_json", export_to<"json">);
  t.bind("convert_to_rtf", export_to<"rtf">);
  t.bind("convert_to_txt", export_to<"txt">);
  t.bind("convert_to_markdown", export_to<"md">);
  t.bind("convert_to_ofd", export_to<"ofd">);
  t.bind("export_page_tables", [](ipc::Args& a) {
    auto state = a.state();
    const auto page = a.get<std::uint64_t>("pageIndex");
    const auto path = a.get<std::string>("savePath");
    return ipc::ok_json(export_page_tables(*state, static_cast<std::size_t>(page), path));
  });
}

}  // namespace quira::app::commands

// Opening, saving, closing, undo and page-viewing commands: decode, call the
// session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "session/opening.h"
#include "session/tabs.h"

namespace quira::app::commands {

void bind_document_commands(ipc::CommandTable& t) {
  t.bind("open_pdf", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(open_pdf(*state, a.get<std::string>("path"))));
  });
  t.bind("open_pdf_bytes", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(open_pdf_bytes(*state, a.get<std::vector<std::uint8_t>>("data"))));
  });
  t.bind("open_pdf_with_password", [](ipc::Args& a) {
    auto state = a.state();
    const auto path = a.get<std::string>("path");
    const auto password = a.get<ipc::Secret>("password");
    return ipc::ok_json(to_json(open_pdf_with_password(*state, path, password.reveal())));
  });
  t.bind("open_pdf_progressive", [](ipc::Args& a) {
    auto state = a.state();
    const auto window = a.window();
    return ipc::ok_json(to_json(open_pdf_progressive(*state, window, a.get<std::string>("path"))));
  });
  t.bind("create_new", [](ipc::Args& a) { return ipc::ok_json(to_json(create_new(*a.state()))); });
  t.bind("close_document", [](ipc::Args& a) { return ipc::ok_json(to_json(close_document(*a.state()))); });
  t.bind("get_doc_info", [](ipc::Args& a) { return ipc::ok_json(to_json(get_doc_info(*a.state()))); });
  t.bind("get_unsaved_tabs",
         [](ipc::Args& a) { return ipc::ok_json(to_json(get_unsaved_tabs(*a.state()))); });
  t.bind("is_document_dirty", [](ipc::Args& a) { return ipc::ok(is_document_dirty(*a.state())); });
}

}  // namespace quira::app::commands

// Opening, saving, closing, undo and page-viewing commands: decode, call the
// session, encode.
#include <nlohmann/json.hpp>

#include "ai/request_pool.h"
#include "commands/registry.h"
#include "commands/session_json.h"
#include "ipc/runtime.h"
#include "session/edit.h"
#include "session/opening.h"
#include "session/saving.h"
#include "session/tabs.h"

namespace quira::app::commands {

// Fills the command table with wrappers that take a document from opening through viewing and undo
// to saving and closing. Most wrappers take the session from a.state(), decode their arguments by
// name, make one session call and encode what comes back. The encoder follows the shape of the
// result: to_json for records, ok for plain values, ok_text for text and ok_bytes for raw bytes.
// exit_app stands apart, working on the app object and the request pool without touching the
// session.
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
    // Held as an ipc::Secret and revealed only in the call itself, so no local here keeps the
    // password as a plain string.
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
  t.bind("save_pdf", [](ipc::Args& a) {
    const auto& app = a.app();
    auto state = a.state();
    // Passes the state handle itself, where the other wrappers pass *state.
    return ipc::ok_text(save_pdf(app, state, a.get<std::optional<std::string>>("path")));
  });
  // Waits for the save on the blocking pool, never on the main thread.
  t.bind("save_pdf_and_wait", [](ipc::Args& a) {
    const auto& app = a.app();
    const auto path = a.get<std::optional<std::string>>("path");
    // The lambda borrows app and path by reference; both stay alive because the wrapper needs the
    // result before it can return.
    return ipc::ok_json(to_json(ipc::run_blocking([&] { return save_pdf_and_wait(app, path); })));
  });
  t.bind("export_bytes", [](ipc::Args& a) { return ipc::ok_bytes(export_bytes(*a.state())); });
  t.bind("undo", [](ipc::Args& a) { return ipc::ok_json(to_json(undo(*a.state()))); });
  t.bind("redo", [](ipc::Args& a) { return ipc::ok_json(to_json(redo(*a.state()))); });
  t.bind("can_undo", [](ipc::Args& a) { return ipc::ok(can_undo(*a.state())); });
  t.bind("can_redo", [](ipc::Args& a) { return ipc::ok(can_redo(*a.state())); });
  // Opening and closing a group are two separate commands, and nothing here pairs them: the caller
  // has to send end_undo_group after its last edit.
  t.bind("begin_undo_group", [](ipc::Args& a) {
    begin_undo_group(*a.state());
    return ipc::ok();
  });
  t.bind("end_undo_group", [](ipc::Args& a) {
    end_undo_group(*a.state());
    return ipc::ok();
  });
  t.bind("exit_app", [](ipc::Args& a) {
    // Requests are aborted before the exit is asked for, so the order matters: after exit(0) there
    // may be no chance to stop them.
    ai::abort_requests();
    a.app().exit(0);
    return ipc::ok();
  });
}

}  // namespace quira::app::commands

// Page assembly commands: each an undoable edit of the active document.
// Decode, call the session's page operation, encode.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "pages/page_ops.h"
#include "session/edit.h"
#include "session/page_assembly.h"

namespace quira::app::commands {

// Binds the commands that change which pages the active document has, their order, rotation and
// labels. Each wrapper decodes its arguments into locals or directly in the call, then makes one
// call that carries out the edit. Rotation opens its edit transaction here, while the others hand
// the session to a function of their own. Answers differ: some commands return a plain value,
// others a record through to_json, and rotation and labelling return nothing.
void bind_page_commands(ipc::CommandTable& t) {
  t.bind("rotate_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto index = a.get<std::uint64_t>("pageIndex");
    // Signed, so a turn the other way can be sent as a negative angle such as -90.
    const auto angle = a.get<std::int64_t>("angle");
    // The page operation knows only the Document, so the transaction supplies it and names the
    // permission the edit requires. Calling page::rotate_page outside it would bypass both.
    edit_transaction(*state, Permission::Modify, [&](Document& doc) { page::rotate_page(doc, index, angle); });
    return ipc::ok();
  });
  t.bind("remove_page", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok(remove_page(*state, a.get<std::uint64_t>("pageIndex")));
  });
  t.bind("insert_blank_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto position = a.get<std::uint64_t>("position");
    const auto width = a.get<ipc::PageLength>("width");
    const auto height = a.get<ipc::PageLength>("height");
    // PageLength is unwrapped to points only here, after both sizes have been decoded.
    return ipc::ok(insert_blank_page(*state, position, width.points, height.points));
  });
  t.bind("add_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto width = a.get<ipc::PageLength>("width");
    const auto height = a.get<ipc::PageLength>("height");
    return ipc::ok(add_page(*state, width.points, height.points));
  });
  t.bind("insert_pdf_pages", [](ipc::Args& a) {
    auto state = a.state();
    const auto path = a.get<std::string>("path");
    const auto indices = a.get<std::vector<std::uint64_t>>("indices");
    const auto position = a.get<std::uint64_t>("position");
    // indices selects pages in the file at path, while position refers to the active document; the
    // two must not be mixed up.
    return ipc::ok(insert_pdf_pages(*state, path, indices, position));
  });
  t.bind("merge_pdf", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(merge_pdf(*state, a.get<std::string>("path"))));
  });
  t.bind("reorder_pages", [](ipc::Args& a) {
    auto state = a.state();
    // The list goes on exactly as sent, with its length and any duplicates, so rules about it
    // belong to reorder_pages.
    return ipc::ok_json(to_json(reorder_pages(*state, a.get<std::vector<std::uint64_t>>("order"))));
  });
  t.bind("move_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto from = a.get<std::uint64_t>("fromIndex");
    const auto to = a.get<std::uint64_t>("toIndex");
    return ipc::ok_json(to_json(move_page(*state, from, to)));
  });
  t.bind("set_page_labels", [](ipc::Args& a) {
    auto state = a.state();
    const auto start = a.get<std::int64_t>("start");
    const auto style = a.get<std::string>("style");
    set_page_labels(*state, start, style);
    return ipc::ok();
  });
}

}  // namespace quira::app::commands

// Page assembly commands: each an undoable edit of the active document.
// Decode, run the engine's page operation in the edit transaction, encode.
#include <cstdint>

#include "commands/registry.h"
#include "pages/page_ops.h"
#include "session/edit.h"

namespace quira::app::commands {

void bind_page_commands(ipc::CommandTable& t) {
  t.bind("rotate_page", [](ipc::Args& a) {
    auto state = a.state();
    const auto index = a.get<std::uint64_t>("pageIndex");
    const auto angle = a.get<std::int64_t>("angle");
    edit_transaction(*state, Permission::Modify, [&](Document& doc) { page::rotate_page(doc, index, angle); });
    return ipc::ok();
  });
}

}  // namespace quira::app::commands

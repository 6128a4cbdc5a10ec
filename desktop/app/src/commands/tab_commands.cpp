// Tab, comparison and signing commands: decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "session/tabs.h"

namespace quira::app::commands {

// Close and switch find the tab by its string id. Each reply is whatever the session call returns,
// converted by the matching to_json overload, so a changed return type there changes the reply.
void bind_tab_commands(ipc::CommandTable& t) {
  t.bind("close_tab", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(close_tab(*state, a.get<std::string>("tabId"))));
  });
  t.bind("switch_tab", [](ipc::Args& a) {
    auto state = a.state();
    return ipc::ok_json(to_json(switch_tab(*state, a.get<std::string>("tabId"))));
  });
  t.bind("get_tabs", [](ipc::Args& a) { return ipc::ok_json(to_json(get_tabs(*a.state()))); });
}

}  // namespace quira::app::commands

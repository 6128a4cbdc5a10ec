// Scanning, printing, recent-file, settings and AI commands: decode, call,
// encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session_json.h"
#include "session/file_open.h"

namespace quira::app::commands {

void bind_service_commands(ipc::CommandTable& t) {
  t.bind("get_startup_file",
         [](ipc::Args& a) { return ipc::ok_json(to_json(get_startup_file(*a.state()))); });
}

}  // namespace quira::app::commands

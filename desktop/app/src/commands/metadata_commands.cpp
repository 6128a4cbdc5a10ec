// Document information commands: the metadata map and setting one entry.
// Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/metadata.h"

namespace quira::app::commands {

void bind_metadata_commands(ipc::CommandTable& t) {
  t.bind("get_metadata", [](ipc::Args& a) {
    ipc::Json out = ipc::Json::object();
    for (auto& [key, value] : get_metadata(*a.state())) out[key] = std::move(value);
    return ipc::ok_json(out);
  });
  t.bind("set_metadata", [](ipc::Args& a) {
    auto state = a.state();
    const auto key = a.get<std::string>("key");
    const auto value = a.get<std::string>("value");
    set_metadata(*state, key, value);
    return ipc::ok();
  });
}

}  // namespace quira::app::commands

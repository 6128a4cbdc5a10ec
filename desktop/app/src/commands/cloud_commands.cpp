// The cloud-storage commands: decode, call, encode.
#include <nlohmann/json.hpp>

#include "cloud/client_config.h"
#include "commands/registry.h"

namespace quira::app::commands {

void bind_cloud_commands(ipc::CommandTable& t) {
  t.bind("get_cloud_oauth_config",
         [](ipc::Args&) { return ipc::ok_json(cloud_oauth::to_json(cloud_oauth::oauth_config())); });
}

}  // namespace quira::app::commands

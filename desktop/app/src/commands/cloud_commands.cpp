// The cloud-storage commands: decode, call, encode.
#include <exception>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/client_config.h"
#include "cloud/sign_in.h"
#include "cloud/token_store.h"
#include "commands/registry.h"

namespace quira::app::commands {

namespace {

// The sign-in waits up to five minutes for the browser: on a thread of its
// own, which answers the call, so that no runtime worker and no window
// thread waits with it. A thread that ends abnormally answers the fixed text.
ipc::Result cloud_auth_login(ipc::Args& a) {
  const auto provider = a.get<std::string>("provider");
  auto reply = std::make_shared<ipc::Reply>(a.take_reply());
  std::thread([reply, provider] {
    try {
      const auto status = cloud_oauth::login(cloud_oauth::CloudEnv::from_environment(), provider,
                                             cloud_oauth::SignInHooks::from_environment());
      reply->resolve(ipc::ok_json(cloud_oauth::to_json(status)).json());
    } catch (const std::runtime_error& e) {
      reply->reject(e.what());
    } catch (...) {
      reply->reject("OAuth sign-in failed unexpectedly.");
    }
  }).detach();
  return ipc::Result::answered_elsewhere();
}

}  // namespace

void bind_cloud_commands(ipc::CommandTable& t) {
  t.bind("get_cloud_oauth_config",
         [](ipc::Args&) { return ipc::ok_json(cloud_oauth::to_json(cloud_oauth::oauth_config())); });
  t.bind("get_cloud_auth_status", [](ipc::Args&) {
    return ipc::ok_json(cloud_oauth::to_json(cloud_oauth::auth_status(cloud_oauth::CloudEnv::from_environment())));
  });
  t.bind("cloud_auth_logout", [](ipc::Args& a) {
    cloud_oauth::logout(cloud_oauth::CloudEnv::from_environment(), a.get<std::string>("provider"));
    return ipc::ok();
  });
  t.bind("cloud_auth_login", cloud_auth_login);
}

}  // namespace quira::app::commands

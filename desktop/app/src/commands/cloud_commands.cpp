// The cloud-storage commands: decode, call, encode.
#include <exception>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud/client_config.h"
#include "cloud/sign_in.h"
#include "cloud/token_store.h"
#include "commands/registry.h"

namespace quira::app::commands {

namespace {

// The sign-in on a thread of its own, waited for; a thread that ends
// abnormally answers with the fixed text.
cloud_oauth::CloudAuthStatus cloud_auth_login(const std::string& provider) {
  std::promise<cloud_oauth::CloudAuthStatus> done;
  auto answer = done.get_future();
  std::thread([&done, provider] {
    try {
      done.set_value(cloud_oauth::login(cloud_oauth::CloudEnv::from_environment(), provider,
                                        cloud_oauth::SignInHooks::from_environment()));
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  }).join();
  try {
    return answer.get();
  } catch (const std::runtime_error&) {
    throw;
  } catch (...) {
    throw std::runtime_error("OAuth sign-in failed unexpectedly.");
  }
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
  t.bind("cloud_auth_login", [](ipc::Args& a) {
    return ipc::ok_json(cloud_oauth::to_json(cloud_auth_login(a.get<std::string>("provider"))));
  });
}

}  // namespace quira::app::commands

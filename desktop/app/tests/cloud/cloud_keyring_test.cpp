// A Google sign-in through velora-ipc against velora-fake-cloud, on a
// private session bus with an unlocked gnome-keyring: the tokens land in
// the keyring (read back with secret-tool) and nowhere else, neither in a
// file of the data and configuration folders nor in velora-ipc's answers
// or log. It binds port 38473, so ctest runs it under a resource lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"
#include "support/ipc_child.h"

namespace quira::app::testing {
namespace {

namespace t = quira::testing;
constexpr const char* kInsideSession = "QUIRA_CLOUD_KEYRING_SESSION";

std::string own_path() {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::string secret_tool(const std::string& name) {
  return t::run_command("secret-tool lookup name " + name + " 2>/dev/null").output;
}

// Every file under the folder whose bytes hold the text.
std::vector<std::string> files_holding(const std::filesystem::path& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file() && t::read_file(entry.path()).find(text) != std::string::npos)
      found.push_back(entry.path().string());
  return found;
}

void signed_in_through_velora_ipc() {
  FakeCloudChild cloud;
  const std::string home = std::getenv("HOME");
  const auto endpoints = std::filesystem::path(home) / "config" / "quira" / "cloud_endpoints.json";
  std::filesystem::create_directories(endpoints.parent_path());
  t::write_file(endpoints, nlohmann::json{{"google_auth_base", cloud.base()},
                                          {"google_token_base", cloud.base()},
                                          {"google_drive_base", cloud.base()},
                                          {"default_google_client_id", "keyring-test-client"}}
                               .dump());
  const auto opener = std::filesystem::path(home) / "browser.sh";
  t::write_file(opener, "#!/bin/sh\nexec '" + std::string(VELORA_FAKE_CLOUD_PATH) + "' open \"$1\" >/dev/null 2>&1\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  ::setenv("XDG_CONFIG_HOME", (std::filesystem::path(home) / "config").c_str(), 1);
  ::setenv("QUIRA_URL_OPENER", opener.c_str(), 1);

  const std::string log = home + "/velora-ipc.log";
  std::string answers;
  {
    IpcChild ipc(log);
    const auto login = ipc.call(1, "cloud_auth_login", {{"provider", "google"}});
    answers += login.dump();
    ASSERT_EQ(login["ok"]["google_connected"], true) << login.dump();
    const auto status = ipc.call(2, "get_cloud_auth_status");
    answers += status.dump();
    EXPECT_EQ(status["ok"]["google_connected"], true);
    EXPECT_EQ(secret_tool("cloud.google.access_token"), "fake-access-1");
    EXPECT_EQ(secret_tool("cloud.google.refresh_token"), "fake-refresh-1");
    const auto token_file = settings::app_data_dir() / "cloud_tokens.json";
    EXPECT_EQ(std::filesystem::status(token_file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const std::string secret : {"fake-access-", "fake-refresh-"}) {
      EXPECT_EQ(files_holding(settings::app_data_dir(), secret), std::vector<std::string>{});
      EXPECT_EQ(files_holding(std::filesystem::path(home) / "config", secret), std::vector<std::string>{});
    }
    answers += ipc.call(3, "cloud_auth_logout", {{"provider", "google"}}).dump();
  }
  EXPECT_EQ(secret_tool("cloud.google.access_token"), "");
  for (const std::string secret : {"fake-access-", "fake-refresh-"}) {
    EXPECT_EQ(answers.find(secret), std::string::npos) << answers;
    EXPECT_EQ(t::read_file(log).find(secret), std::string::npos);
  }
}

TEST(CloudKeyring, SignInThroughVeloraIpcKeepsTokensInTheKeyringOnly) {
  if (std::getenv(kInsideSession) != nullptr) {
    signed_in_through_velora_ipc();
    return;
  }
  ASSERT_TRUE(t::require_program("dbus-run-session"));
  ASSERT_TRUE(t::require_program("gnome-keyring-daemon"));
  ASSERT_TRUE(t::require_program("secret-tool"));
  SettingsEnv env;
  env.set(kInsideSession, "1");
  env.set("QUIRA_CLOUD_ENDPOINTS", std::nullopt);
  for (const char* name : {"QUIRA_GOOGLE_CLIENT_ID", "QUIRA_GOOGLE_CLIENT_SECRET", "QUIRA_MICROSOFT_CLIENT_ID"})
    env.set(name, std::nullopt);
  const auto result = t::run_command(
      "dbus-run-session -- sh -c 'printf velora-test | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null && exec \"$0\" --gtest_filter=CloudKeyring.SignInThroughVeloraIpcKeepsTokensInTheKeyringOnly' '" +
      own_path() + "' 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace
}  // namespace quira::app::testing

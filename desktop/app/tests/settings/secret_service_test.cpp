// Secrets through the real Secret Service: the test runs itself again inside
// a private session bus with an unlocked gnome-keyring, and there stores,
// reads and saves through velora-ipc, then looks for the secret in the
// settings file, the program's log and every answer, and finds it nowhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/secret_store.h"
#include "settings/settings.h"
#include "settings/settings_env.h"
#include "support/ipc_child.h"
#include "support/keyring_session.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

constexpr const char* kInsideSecretServiceSession = "QUIRA_SECRET_SERVICE_SESSION";
constexpr const char* kSecret = "sk-live-7f3a9c51-do-not-leak";

TEST(SecretService, RoundTripsThroughTheSessionStore) {
  if (std::getenv(kInsideSecretServiceSession) == nullptr) {
    SettingsEnv env;
    env.set(kInsideSecretServiceSession, "1");
    run_in_keyring_session("SecretService.RoundTripsThroughTheSessionStore");
    return;
  }
  platform::SecretStore& store = platform::system_secret_store();
  store.set("quira-test-item", "first");
  store.set("quira-test-item", "second");
  ASSERT_EQ(store.get("quira-test-item"), "second");
  EXPECT_EQ(store.get("quira-no-such-item"), std::nullopt);

  settings::AppSettings s;
  s.azure_ocr_key = kSecret;
  settings::save_app_settings(s);
  ASSERT_EQ(settings::load_app_settings().azure_ocr_key, kSecret);

  // The commands in another process reach the same store.
  const std::string log = std::string(std::getenv("HOME")) + "/velora-ipc.log";
  std::vector<json> answers;
  {
    IpcChild ipc(log);
    answers.push_back(ipc.call(1, "get_app_settings"));
    json record = answers.back()["ok"];
    EXPECT_EQ(record["azure_ocr_key"], settings::kSecretMask);
    record["sync_folder"] = "/changed";
    answers.push_back(ipc.call(2, "save_app_settings", {{"settings", record}}));
    answers.push_back(ipc.call(3, "get_app_settings"));
    answers.push_back(ipc.call(4, "save_app_settings", {{"settings", {{"ocr_engine", "x"}}}}));
  }
  EXPECT_EQ(answers[1]["ok"], nullptr) << answers[1].dump();
  EXPECT_EQ(answers[2]["ok"]["sync_folder"], "/changed");
  const settings::AppSettings after = settings::load_app_settings();
  EXPECT_EQ(after.azure_ocr_key, kSecret);
  EXPECT_EQ(after.sync_folder, "/changed");

  const std::string file = quira::testing::read_file(settings::settings_path());
  EXPECT_EQ(file.find(kSecret), std::string::npos) << file;
  EXPECT_EQ(quira::testing::read_file(log).find(kSecret), std::string::npos);
  for (const auto& answer : answers)
    EXPECT_EQ(answer.dump().find(kSecret), std::string::npos) << answer.dump();
}

}  // namespace
}  // namespace quira::app::testing

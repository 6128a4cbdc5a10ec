// The AI key through the real Secret Service: the test runs itself again
// inside a private session bus with an unlocked gnome-keyring. One
// velora-ipc saves the key, a second one sends it to the fake service; no
// file under HOME, no answer and no line of either program's log holds it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "session/session_fixtures.h"
#include "settings/settings.h"
#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"
#include "support/ipc_child.h"
#include "support/keyring_session.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Marks the inner run: while it is unset, the test takes the outer branch that starts the keyring
// session.
constexpr const char* kInsideAiKeyringSession = "QUIRA_AI_KEYRING_SESSION";
constexpr const char* kKey = "sk-ai-5e1f0c77-never-shown";

// Gives the full record that save_ai_settings takes, with the other two keys empty, so a test
// varies just the provider and the OpenAI key.
json settings_record(const std::string& provider, const std::string& openai_key) {
  return {{"provider", provider},
          {"openai_key", openai_key},
          {"gemini_key", ""},
          {"claude_key", ""},
          {"tts_voice", "alloy"},
          {"image_size", "1024x1024"},
          {"summary_model", "gpt-4o-mini"}};
}

// Searches the whole content of each regular file below `root`. A failure prints the path and an
// offset, not the content.
void expect_nowhere_under(const fs::path& root, const std::string& secret) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(quira::testing::read_file(entry.path()).find(secret), std::string::npos) << entry.path();
  }
}

TEST(AiKeyring, TheKeyReachesTheServiceAndNothingElse) {
  if (std::getenv(kInsideAiKeyringSession) == nullptr) {
    SettingsEnv env;
    // Set before the session starts, so that the inner run inherits both the marker and the config
    // directory.
    env.set(kInsideAiKeyringSession, "1");
    env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
    run_in_keyring_session("AiKeyring.TheKeyReachesTheServiceAndNothingElse");
    return;
  }
  const fs::path home = std::getenv("HOME");
  FakeCloudChild fake;
  // No Claude address is given, since this test calls just OpenAI and Gemini.
  quira::testing::write_file(home / "ai_endpoints.json",
                             json{{"openai_base", fake.base()}, {"gemini_base", fake.base()}}.dump());
  ::setenv("QUIRA_AI_ENDPOINTS", (home / "ai_endpoints.json").c_str(), 1);
  const std::string doc = (home / "doc.pdf").string();
  quira::testing::write_file(doc, [] {
    const Bytes b = text_pdf_bytes({"Keyring words"});
    return std::string(b.begin(), b.end());
  }());

  std::vector<json> answers;
  {
    // This child goes out of scope before the second is created, so the second has to get the key
    // from the store and not from the first one's memory.
    IpcChild first((home / "first.log").string());
    answers.push_back(first.call(1, "save_ai_settings", {{"settings", settings_record("openai", kKey)}}));
    answers.push_back(first.call(2, "get_ai_settings"));
  }
  EXPECT_EQ(answers[0], (json{{"id", 1}, {"ok", nullptr}}));
  // The page gets the mask in place of the key, even from the process that has just saved it.
  EXPECT_EQ(answers[1]["ok"]["openai_key"], settings::kSecretMask);
  {
    IpcChild second((home / "second.log").string());
    answers.push_back(second.call(1, "open_pdf", {{"path", doc}}));
    answers.push_back(second.call(2, "ai_summarize", {{"prompt", ""}}));
    // The mask sent back keeps the key; a provider without one says so.
    answers.push_back(
        second.call(3, "save_ai_settings",
                    {{"settings", settings_record("gemini", std::string(settings::kSecretMask))}}));
    answers.push_back(second.call(4, "ai_summarize", {{"prompt", ""}}));
  }
  // Answers 0 and 1 are the first program's; 2 to 5 are the second's open, summary, save and
  // summary.
  EXPECT_EQ(answers[3]["ok"], "Fake OpenAI answer.") << answers[3].dump();
  EXPECT_EQ(answers[5]["error"], "No API key configured for gemini") << answers[5].dump();
  const json sent = fake.requests();
  // One request in all: the Gemini summary is refused before anything is sent.
  ASSERT_EQ(sent.size(), 1u) << sent.dump();
  EXPECT_EQ(sent[0]["headers"]["Authorization"], std::string("Bearer ") + kKey);

  // Both logs, the settings file and the endpoint file lie under this directory, so one walk
  // covers them.
  expect_nowhere_under(home, kKey);
  for (const json& answer : answers) EXPECT_EQ(answer.dump().find(kKey), std::string::npos) << answer.dump();
  const std::string file = quira::testing::read_file(home / "config" / "quira" / "ai_settings.json");
  // Looked at after the second save, which sent the mask: the field stays empty, holding neither
  // the key nor the mask.
  EXPECT_NE(file.find("\"openai_key\": \"\""), std::string::npos) << file;
}

}  // namespace
}  // namespace quira::app::testing

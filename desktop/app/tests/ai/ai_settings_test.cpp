// The AI settings: the strict reading of the file (a table of files and
// what loading them gives), saving with the keys moved to the secret store
// and the exact file bytes, the key lookup, the store missing, the masked
// record of the interface and the command's argument reading; and the
// endpoint file.
#include "ai/ai_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ai/endpoints.h"
#include "session/command_error.h"
#include "session/session_harness.h"
#include "settings/settings.h"
#include "settings/settings_env.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each settings test points XDG_CONFIG_HOME under its SettingsEnv root, so load_settings and
// save_settings find their file through the environment while the secret store is passed beside
// it. The cases call these functions directly first, then go through SessionHarness, which sees
// the same home, to check the command's answers. Values, error texts and file bytes are compared
// exactly, so a reworded message or a reordered field fails here. kSeven is the inside of a full
// record without its braces, so a case can close it as it is or append one more member.
constexpr const char* kSeven =
    R"("provider":"gemini","openai_key":"","gemini_key":"g-key","claude_key":"","tts_voice":"nova","image_size":"512x512","summary_model":"m")";

class AiSettingsTest : public ::testing::Test {
 protected:
  // Has to come before any load or save, since these take no path; file() spells out the same
  // place by hand and is compared with settings_path() in the first test.
  void SetUp() override { env.set("XDG_CONFIG_HOME", (env.root() / "config").string()); }
  fs::path file() const { return env.root() / "config" / "quira" / "ai_settings.json"; }
  void write(const std::string& text) const {
    fs::create_directories(file().parent_path());
    quira::testing::write_file(file(), text);
  }
  SettingsEnv env;
  platform::MemorySecretStore store;
};

// Filled by position, with the same values as kSeven in the same order: a change to one needs the
// same change in the other.
ai::AiSettings gemini_record() { return {"gemini", "", "g-key", "", "nova", "512x512", "m"}; }

TEST_F(AiSettingsTest, FilesReadStrictly) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    ai::AiSettings expected;
  };
  const ai::AiSettings defaults;
  // Reading is all or nothing. The file with six of seven fields names gemini and holds a key, yet
  // gives plain defaults, not a mix of both. An unknown key is ignored, but a known key given
  // twice spoils the file. An array is accepted when it has all seven strings in field order.
  const Case cases[] = {
      {"no file", std::nullopt, defaults},
      {"all seven", std::string("{") + kSeven + "}", gemini_record()},
      {"six of seven",
       R"({"provider":"gemini","openai_key":"","gemini_key":"g","claude_key":"","tts_voice":"nova","image_size":"1x1"})",
       defaults},
      {"an extra key", std::string("{") + kSeven + R"(,"theme":"dark"})", gemini_record()},
      {"a key twice", std::string("{") + kSeven + R"(,"provider":"claude"})", defaults},
      {"a number",
       R"({"provider":"openai","openai_key":"","gemini_key":"","claude_key":"","tts_voice":1,"image_size":"","summary_model":""})",
       defaults},
      {"seven strings", R"(["gemini","","g-key","","nova","512x512","m"])", gemini_record()},
      {"six strings", R"(["gemini","","g-key","","nova","512x512"])", defaults},
      {"not JSON", "{provider", defaults},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    // Clears the file of the case before, so that a case without text really runs without one; the
    // error_code form keeps a failed removal from throwing.
    fs::remove(file(), ignored);
    if (c.text) write(*c.text);
    EXPECT_EQ(ai::load_settings(store), c.expected) << c.name;
  }
  EXPECT_EQ(ai::settings_path(), file());
  // The mask leaves the nine permission bits, which must be exactly 0700: nothing for group or
  // others.
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AiSettingsTest, SaveMovesKeysToTheStoreAndWritesTheExactFile) {
  // An older file: a key in clear, and a key the interface no longer knows.
  write(
      R"({"provider":"openai","openai_key":"sk-plain","gemini_key":"","claude_key":"","tts_voice":"alloy","image_size":"1024x1024","summary_model":"gpt-4o-mini","theme":"dark"})");
  EXPECT_EQ(ai::load_settings(store).openai_key, "sk-plain");
  // The interface gets the mask for a key that is set and an empty string for one that is not, so
  // it can tell the two apart without seeing a key.
  const json shown = ai::settings_json_for_interface(ai::load_settings(store));
  EXPECT_EQ(shown["openai_key"], settings::kSecretMask);
  EXPECT_EQ(shown["gemini_key"], "");

  // The interface sends the record back with the mask and a new Claude key.
  ai::AiSettings back = ai::load_settings(store);
  // The mask sent back means "unchanged". The save has to put the real key, sk-plain, in the store
  // and never the mask itself.
  back.openai_key = std::string(settings::kSecretMask);
  back.claude_key = " claude key ";
  back.tts_voice = "echo";
  ai::save_settings(back, store);
  EXPECT_EQ(store.get("ai.openai_key"), "sk-plain");
  EXPECT_EQ(store.get("ai.claude_key"), " claude key ") << "blanks are kept as given";
  // Pins the two-space indent, the field order and the missing final newline. All three keys are
  // blank on disk, and the unknown "theme" is gone after the save.
  EXPECT_EQ(
      quira::testing::read_file(file()),
      "{\n  \"provider\": \"openai\",\n  \"openai_key\": \"\",\n  \"gemini_key\": \"\",\n  \"claude_key\": "
      "\"\",\n  \"tts_voice\": \"echo\",\n  \"image_size\": \"1024x1024\",\n  \"summary_model\": "
      "\"gpt-4o-mini\"\n}");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The file now holds an empty key, so this value can only come from the store.
  EXPECT_EQ(ai::load_settings(store).openai_key, "sk-plain");

  // An empty key removes its item.
  back.claude_key = "";
  ai::save_settings(back, store);
  EXPECT_EQ(store.get("ai.claude_key"), std::nullopt);
  // The record still carries the mask for this key, so a second save must also keep a key that by
  // now lives in the store.
  EXPECT_EQ(store.get("ai.openai_key"), "sk-plain");
}

TEST_F(AiSettingsTest, WithoutAStoreOtherFieldsSaveAndAChangedKeyIsRefused) {
  platform::MemorySecretStore missing(false);
  write(
      R"({"provider":"openai","openai_key":"sk-plain","gemini_key":"","claude_key":"","tts_voice":"alloy","image_size":"1024x1024","summary_model":"gpt-4o-mini"})");
  ai::AiSettings s = ai::load_settings(missing);
  // Without a store the mask still counts as no change, so this save must not throw.
  s.openai_key = std::string(settings::kSecretMask);
  s.summary_model = "gpt-4o";
  ai::save_settings(s, missing);  // the key the file held stays where it was
  EXPECT_EQ(ai::load_settings(missing).summary_model, "gpt-4o");
  EXPECT_EQ(ai::load_settings(missing).openai_key, "sk-plain");

  // One change that needs the store and one that does not, in the same save, to show that they are
  // treated apart.
  s.gemini_key = "g-new";
  s.tts_voice = "onyx";
  try {
    ai::save_settings(s, missing);
    ADD_FAILURE() << "a changed key was saved without a store";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "No secret store is available, so the Gemini API key was not saved; the other settings were saved.");
  }
  // The save wrote the file before it threw: the new voice is there, and the new key did not fall
  // back to being stored in clear.
  EXPECT_EQ(ai::load_settings(missing).tts_voice, "onyx");
  EXPECT_EQ(quira::testing::read_file(file()).find("g-new"), std::string::npos);
}

TEST_F(AiSettingsTest, TheActiveKey) {
  struct Case {
    const char* provider;
    std::string openai, gemini;
    bool store_missing;
    std::string expected;  // the key, or "!" and the refusal
  };
  // Provider names match by exact case, so "Claude" is unknown. With an empty key, the missing
  // store decides which refusal is given. A key of blanks is returned untouched. The NUL case
  // passes its length, 4 for s, k, NUL and x; without it the string would end at "sk" and be an
  // ordinary key.
  const Case cases[] = {
      {"openai", "sk-1", "", false, "sk-1"},
      {"gemini", "sk-1", "g-1", false, "g-1"},
      {"gemini", "sk-1", "", false, "!No API key configured for gemini"},
      {"Claude", "sk-1", "g-1", false, "!Unknown provider"},
      {"claude", "", "", true, std::string("!") + ai::kNoSecretStore},
      {"openai", "   ", "", false, "   "},
      {"openai", "sk\r\nX-Injected: 1", "", false,
       "!The API key for openai holds a line break or NUL character; enter it again in Settings."},
      {"openai", std::string("sk\0x", 4), "", false,
       "!The API key for openai holds a line break or NUL character; enter it again in Settings."},
  };
  for (const Case& c : cases) {
    ai::LoadedSettings loaded;
    loaded.settings.provider = c.provider;
    loaded.settings.openai_key = c.openai;
    loaded.settings.gemini_key = c.gemini;
    loaded.store_unavailable = c.store_missing;
    std::string got;
    try {
      got = ai::get_active_key(loaded);
    } catch (const CommandError& e) {
      // The "!" lets one string comparison cover both a returned key and a refusal.
      got = std::string("!") + e.what();
    }
    // Dumping the key as JSON escapes line breaks and NUL, so a failure message stays readable.
    EXPECT_EQ(got, c.expected) << c.provider << " " << json(c.openai).dump();
  }
}

TEST_F(AiSettingsTest, TheCommandsReadTheRecordStrictly) {
  SessionHarness h;
  EXPECT_EQ(
      h.call("get_ai_settings"),
      ok(R"({"provider":"openai","openai_key":"","gemini_key":"","claude_key":"","tts_voice":"alloy","image_size":"1024x1024","summary_model":"gpt-4o-mini"})"));
  const std::string seven = std::string("{") + kSeven + "}";
  EXPECT_EQ(h.call("save_ai_settings", R"({"settings":{"provider":"openai"}})"),
            rejected("invalid args `settings` for command `save_ai_settings`: missing field `openai_key`"));
  // A parsed JSON object keeps one value per name, so the repeat has to be noticed while the text
  // is being read.
  EXPECT_EQ(
      h.call(
          "save_ai_settings",
          R"({"settings":{"provider":"openai","provider":"gemini","openai_key":"","gemini_key":"","claude_key":"","tts_voice":"","image_size":"","summary_model":""}})"),
      rejected("invalid args `settings` for command `save_ai_settings`: duplicate field `provider`"));
  // Both refusals came before anything was written.
  EXPECT_FALSE(fs::exists(file()));
  // No store in this home: the record saves, the key is refused after.
  EXPECT_EQ(h.call("save_ai_settings", R"({"settings":["claude","","","","fable","","x"]})"), ok("null"));
  // Empty keys need no store, so the array form saved in full; its fifth string is the voice.
  EXPECT_EQ(ai::load_settings().tts_voice, "fable");
  EXPECT_EQ(h.call("save_ai_settings", "{\"settings\":" + seven + "}"),
            rejected("No secret store is available, so the Gemini API key was not saved; the other settings "
                     "were saved."));
  // A rejected save can still have changed the file: the provider went from claude to gemini
  // although the command answered with an error.
  EXPECT_EQ(ai::load_settings().provider, "gemini");
}

TEST(AiEndpoints, TheFileReplacesKeyByKey) {
  EXPECT_EQ(ai::read_endpoints("{}").openai_base, "https://api.openai.com");
  // Sets only some of the keys; anthropic_base must keep its default. Plain http is accepted here
  // because the host is 127.0.0.1.
  const ai::AiEndpoints e = ai::read_endpoints(
      R"({"gemini_base":"http://127.0.0.1:8080","connect_timeout_seconds":2,"request_timeout_seconds":5})");
  EXPECT_EQ(e.gemini_base, "http://127.0.0.1:8080");
  EXPECT_EQ(e.anthropic_base, "https://api.anthropic.com");
  EXPECT_EQ(e.connect_timeout, std::chrono::seconds(2));
  EXPECT_EQ(e.request_timeout, std::chrono::seconds(5));
  // A base may not carry a path or a user name, and plain http is refused for other hosts.
  // Timeouts must be JSON numbers, so "5" in quotes fails just as 0 does.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"openai_base":"http://api.example.com"})",
       "openai_base must be https://host[:port], or http:// to 127.0.0.1, [::1] or localhost"},
      {R"({"openai_base":"https://h/v1"})",
       "openai_base must be https://host[:port], or http:// to 127.0.0.1, [::1] or localhost"},
      {R"({"openai_base":"https://user@h"})",
       "openai_base must be https://host[:port], or http:// to 127.0.0.1, [::1] or localhost"},
      {R"({"request_timeout_seconds":0})", "request_timeout_seconds must be a whole number from 1 to 86400"},
      {R"({"request_timeout_seconds":"5"})",
       "request_timeout_seconds must be a whole number from 1 to 86400"},
      {R"({"model":"x"})", "unknown key model"},
      {R"({"gemini_base":"https://a","gemini_base":"https://b"})", "key gemini_base given twice"},
      {"[]", "not a JSON object"},
  };
  for (const auto& [text, reason] : refused) {
    try {
      ai::read_endpoints(text);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), reason) << text;
    }
  }
  SettingsEnv env;
  // A file named by the variable must exist; falling back to the defaults would hide a mistyped
  // path.
  env.set("QUIRA_AI_ENDPOINTS", (env.root() / "missing.json").string());
  try {
    ai::load_endpoints();
    ADD_FAILURE() << "a named file that is missing was accepted";
  } catch (const ai::EndpointSettingsError& error) {
    // rfind from position 0 finds the text only at the start, so whatever follows the prefix is
    // left open.
    EXPECT_EQ(
        std::string(error.what())
            .rfind("AI endpoint settings " + (env.root() / "missing.json").string() + ": cannot be read", 0),
        0u)
        << error.what();
  }
}

}  // namespace
}  // namespace quira::app::testing

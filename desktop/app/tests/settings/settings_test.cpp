// The data folder, app_settings.json and its secrets, with an in-memory
// secret store; the settings commands through the dispatcher.
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "session/session_harness.h"
#include "settings/settings_env.h"

namespace quira::app::testing {
namespace {

using settings::AppSettings;
namespace fs = std::filesystem;

// Keeps only the permission bits, so the result compares directly with an octal such as 0700. If
// stat fails, the zeroed struct makes this return 0 after the failure is recorded.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::string file_text(const fs::path& path) { return quira::testing::read_file(path); }

// Leaves both secrets empty, so the result can be saved even without a secret store; tests that
// need a secret add it themselves.
AppSettings sample() {
  AppSettings s;
  s.ocr_engine = "azure";
  s.sync_enabled = true;
  s.sync_folder = "/sync";
  s.dms_folders = {"/a", "/b"};
  s.azure_ocr_endpoint = "https://ocr.example";
  s.google_oauth_client_id = "client";
  s.microsoft_oauth_client_id = "ms";
  s.paddle_model_base_url = "https://models.example/";
  s.paddle_dict_base_url = "https://dicts.example/";
  return s;
}

AppSettings with_pack_bases(AppSettings s, const std::string& models, const std::string& dictionaries) {
  s.paddle_model_base_url = models;
  s.paddle_dict_base_url = dictionaries;
  return s;
}

// GoogleTest builds a new fixture object for each test, so neither files nor stored secrets carry
// over from one test to the next.
class Settings : public ::testing::Test {
 protected:
  void write_settings(const std::string& text) {
    fs::create_directories(env.data_dir());
    quira::testing::write_file(env.data_dir() / "app_settings.json", text);
  }
  SettingsEnv env;
  platform::MemorySecretStore store;
};

TEST_F(Settings, LoadCases) {
  // An object left open on purpose: a case closes it with a brace or first appends more keys, so
  // it starts from valid required fields and differs only in its tail.
  const std::string three = R"({"ocr_engine":"azure","sync_enabled":true,"sync_folder":"/s")";
  AppSettings partial;
  partial.ocr_engine = "azure";
  partial.sync_enabled = true;
  partial.sync_folder = "/s";
  struct Case {
    const char* name;
    std::optional<std::string> file;
    AppSettings expected;
  };
  // A refused file gives the defaults as a whole, not the fields that could be read: with
  // "dms_folders":[1] the valid engine "azure" is dropped too. Unknown keys are passed over, even
  // with nested values. No case expects an exception, so loading has to absorb bad input itself.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, AppSettings{}},
      {"empty file", "", AppSettings{}},
      {"unparsable", "{\"ocr_engine\":", AppSettings{}},
      {"text after the object", three + "} x", AppSettings{}},
      {"not UTF-8", three + ",\"azure_ocr_endpoint\":\"\xff\"}", AppSettings{}},
      {"the three required keys", three + "}", partial},
      {"a required key missing", R"({"ocr_engine":"azure","sync_enabled":true,"dms_folders":[]})",
       AppSettings{}},
      {"duplicate keys", three + R"(,"ocr_engine":"paddle"})", AppSettings{}},
      {"null", three + R"(,"azure_ocr_endpoint":null})", AppSettings{}},
      {"number for text", three + R"(,"sync_folder":3})", AppSettings{}},
      {"string for a boolean", R"({"ocr_engine":"a","sync_enabled":"true","sync_folder":""})", AppSettings{}},
      {"list of numbers", three + R"(,"dms_folders":[1]})", AppSettings{}},
      {"unknown keys", three + R"(,"theme":{"dark":[1,2]},"dms_folders":[]})", partial},
      {"model base of a number", three + R"(,"paddle_model_base_url":1})", AppSettings{}},
      {"pack bases", three + R"(,"paddle_model_base_url":"https://m/","paddle_dict_base_url":"https://d/"})",
       with_pack_bases(partial, "https://m/", "https://d/")},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote; otherwise the "missing file" case, which writes
    // nothing, could read an older file. write_settings makes the folder again when a case has
    // text, and an empty string still creates a file.
    fs::remove_all(env.data_dir());
    if (c.file) write_settings(*c.file);
    EXPECT_EQ(settings::load_app_settings(store), c.expected) << c.name;
  }
  // Loading makes the private data folder but never the file.
  fs::remove_all(env.data_dir());
  settings::load_app_settings(store);
  EXPECT_EQ(mode_of(env.data_dir()), 0700u);
  EXPECT_FALSE(fs::exists(env.data_dir() / "app_settings.json"));
}

TEST_F(Settings, TheFileIsPrettyJsonInFieldOrderWithoutSecrets) {
  AppSettings s = sample();
  s.azure_ocr_key = "azure-secret-value";
  s.google_oauth_client_secret = "google-secret-value";
  settings::save_app_settings(s, store);
  const fs::path file = env.data_dir() / "app_settings.json";
  // Compares the whole text, so the key order, the two-space indent and the lack of a final
  // newline are all fixed here. A new saved field has to be added at its place in this string.
  EXPECT_EQ(file_text(file),
            "{\n"
            "  \"ocr_engine\": \"azure\",\n"
            "  \"sync_enabled\": true,\n"
            "  \"sync_folder\": \"/sync\",\n"
            "  \"dms_folders\": [\n"
            "    \"/a\",\n"
            "    \"/b\"\n"
            "  ],\n"
            "  \"azure_ocr_endpoint\": \"https://ocr.example\",\n"
            "  \"google_oauth_client_id\": \"client\",\n"
            "  \"microsoft_oauth_client_id\": \"ms\",\n"
            "  \"paddle_model_base_url\": \"https://models.example/\",\n"
            "  \"paddle_dict_base_url\": \"https://dicts.example/\"\n"
            "}");
  EXPECT_EQ(mode_of(file), 0600u);
  // The file has no secrets, so equality with s, which holds two, shows that loading fills them in
  // from the store.
  EXPECT_EQ(settings::load_app_settings(store), s);
  EXPECT_EQ(store.get("azure_ocr_key"), "azure-secret-value");
  // An empty list stays on one line as [] instead of opening an indented block; the comma is there
  // because more keys follow.
  EXPECT_NE(settings::settings_file_text(AppSettings{}).find("\"dms_folders\": [],"), std::string::npos);
}

TEST_F(Settings, SecretsAreMaskedAndTheMaskKeepsThem) {
  AppSettings s = sample();
  s.azure_ocr_key = "azure-secret-value";
  settings::save_app_settings(s, store);
  const auto shown = settings::settings_json_for_interface(settings::load_app_settings(store));
  EXPECT_EQ(shown["azure_ocr_key"], settings::kSecretMask);
  EXPECT_EQ(shown["google_oauth_client_secret"], "");  // an unset secret shows as unset
  AppSettings back = sample();
  // The mask means "unchanged": the save must keep the stored key while it still takes the new
  // folder. Were the mask stored as an ordinary value, the real key would be lost the first time
  // the dialog saved.
  back.azure_ocr_key = std::string(settings::kSecretMask);
  back.sync_folder = "/other";
  settings::save_app_settings(back, store);
  EXPECT_EQ(settings::load_app_settings(store).azure_ocr_key, "azure-secret-value");
  EXPECT_EQ(settings::load_app_settings(store).sync_folder, "/other");
}

TEST_F(Settings, ASecretInClearMovesToTheStoreAtTheNextSave) {
  write_settings(
      R"({"ocr_engine":"azure","sync_enabled":false,"sync_folder":"","azure_ocr_key":"old-clear-key"})");
  // With nothing saved to the store yet, loading takes the key from the file, so settings written
  // in clear keep working before any save.
  EXPECT_EQ(settings::load_app_settings(store).azure_ocr_key, "old-clear-key");
  AppSettings back = settings::load_app_settings(store);
  back.azure_ocr_key = std::string(settings::kSecretMask);  // as the dialog sends it back
  // The mask has to resolve to the key in the old file here, since no earlier save put it in the
  // store. The save must read that key before it rewrites the file without it.
  settings::save_app_settings(back, store);
  EXPECT_EQ(file_text(env.data_dir() / "app_settings.json").find("old-clear-key"), std::string::npos);
  EXPECT_EQ(store.get("azure_ocr_key"), "old-clear-key");
  EXPECT_EQ(settings::load_app_settings(store).azure_ocr_key, "old-clear-key");
}

TEST_F(Settings, WithoutAStoreOtherSettingsSaveAndSecretsAreRefused) {
  // Built with false, the store acts as unavailable, and saving a secret to it raises the error
  // checked below.
  platform::MemorySecretStore none(false);
  settings::save_app_settings(sample(), none);  // no secret given: nothing to refuse
  EXPECT_EQ(settings::load_app_settings(none), sample());
  AppSettings with_key = sample();
  with_key.sync_folder = "/changed";
  with_key.azure_ocr_key = "new-secret-value";
  // A try block is used instead of EXPECT_THROW because the message is checked as well: it has to
  // name the refused secret and say that the rest was saved.
  try {
    settings::save_app_settings(with_key, none);
    ADD_FAILURE() << "a secret was reported saved without a store";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        e.what(),
        "No secret store is available, so the cloud OCR key was not saved; the other settings were saved.");
  }
  const std::string text = file_text(env.data_dir() / "app_settings.json");
  EXPECT_EQ(text.find("new-secret-value"), std::string::npos);
  // The exception does not undo the save: the new folder is already in the file when the caller
  // gets the error.
  EXPECT_EQ(settings::load_app_settings(none).sync_folder, "/changed");
  // A key an older file holds in clear is not lost while no store can take it.
  write_settings(
      R"({"ocr_engine":"azure","sync_enabled":false,"sync_folder":"","azure_ocr_key":"old-clear-key"})");
  AppSettings back = settings::load_app_settings(none);
  back.azure_ocr_key = std::string(settings::kSecretMask);
  // The save still throws, because the masked key could not be moved to a store, yet the key must
  // stay in the file, as that is its only copy. The load after it proves that it survived.
  EXPECT_THROW(settings::save_app_settings(back, none), std::runtime_error);
  EXPECT_EQ(settings::load_app_settings(none).azure_ocr_key, "old-clear-key");
}

TEST_F(Settings, DataFolderFallsBackToHomeThenTheCurrentFolder) {
  EXPECT_EQ(settings::app_data_dir(), env.root() / "data" / "quira");
  // Without XDG_DATA_HOME the folder comes from HOME, and app_data_dir creates it with owner-only
  // access, as the mode check shows.
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(settings::app_data_dir(), env.root() / ".local" / "share" / "quira");
  EXPECT_EQ(mode_of(env.root() / ".local" / "share" / "quira"), 0700u);
  // A relative XDG_DATA_HOME counts as unset, in line with the XDG base directory rules, so the
  // result stays under HOME.
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(settings::app_data_dir(), env.root() / ".local" / "share" / "quira");
  env.set("HOME", std::nullopt);
  EXPECT_EQ(settings::app_data_dir(), fs::path(".") / "quira");
  // With neither variable usable, the call above made its folder in the working directory, outside
  // the temporary home, so the test removes it itself.
  fs::remove_all("quira");
  // XDG_DATA_HOME still holds the ignored relative value, so the model folder is expected under
  // .local/share.
  env.set("HOME", env.root().string());
  EXPECT_EQ(settings::paddle_models_dir(), env.root() / ".local" / "share" / "quira" / "paddle-ocr");
  EXPECT_TRUE(fs::is_directory(settings::paddle_models_dir()));
  // gethostname may leave a cut-off name without a terminator. The buffer is zeroed and its last
  // byte is never offered, so the text always ends.
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(settings::device_id(), host);
}

TEST_F(Settings, CommandsRefuseWhatTheStrictReadingRefuses) {
  SessionHarness h;
  const std::string prefix = "invalid args `settings` for command `save_app_settings`: ";
  // Each record breaks a single rule, so the reason that comes back can be matched exactly. Unlike
  // loading, which falls back to defaults, the command reports the field at fault.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"ocr_engine":"a","sync_enabled":true})", "missing field `sync_folder`"},
      {R"({"ocr_engine":"a","sync_enabled":1,"sync_folder":""})",
       "invalid type: expected a boolean for `sync_enabled`"},
      {R"({"ocr_engine":null,"sync_enabled":true,"sync_folder":""})",
       "invalid type: expected a string for `ocr_engine`"},
      {R"({"ocr_engine":"a","sync_enabled":true,"sync_folder":"","sync_folder":"x"})",
       "duplicate field `sync_folder`"},
      {R"([1])", "invalid type: expected an object"},
  };
  for (const auto& [record, reason] : refusals) {
    // The record is spliced in as raw text so that the repeated sync_folder reaches the command; a
    // JSON object built in memory would keep only one of the two.
    EXPECT_EQ(h.call("save_app_settings", "{\"settings\":" + record + "}"), rejected(prefix + reason))
        << record;
  }
  // Arguments are checked before anything is written, so not one of the refused calls leaves a
  // file behind.
  EXPECT_FALSE(fs::exists(env.data_dir() / "app_settings.json"));
  const std::string record = settings::settings_json_for_interface(sample()).dump();
  // An unknown argument next to settings is ignored. The sample has no secrets, so the record
  // contains no mask, and reading it back must give the same text, key order included.
  EXPECT_EQ(h.call("save_app_settings", "{\"settings\":" + record + ",\"extra\":1}"), ok("null"));
  EXPECT_EQ(h.call("get_app_settings"), ok(record));
}

}  // namespace
}  // namespace quira::app::testing

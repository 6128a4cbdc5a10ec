// Where the client identifiers come from, against velora-fake-cloud as the
// maker's server: the environment, the settings and the defaults; the
// cache's age, its file's bytes, and every kind of answer the server may
// give, counted in the fake's log; then the configuration the interface
// reads, directly and through velora-ipc.
#include "cloud/client_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings.h"
#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"
#include "support/ipc_child.h"

namespace quira::app::cloud_oauth {
namespace {

namespace t = quira::testing;
using cloud_oauth_defaults::RemoteOAuthConfig;
using cloud_oauth_defaults::resolve_builtin_ids;

// The time is passed in as a fixed number, so the ages in the tables are exact to the second.
constexpr std::int64_t kConfigNow = 1'000'000'000;
constexpr const char* kConfigPath = "/api/oauth/desktop-config";

// Gives each test its own environment and its own fake server. The endpoints name only the address
// that serves the identifiers, so the built-in defaults start out empty.
class ClientConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values from the developer's own shell would take precedence over those a test supplies, so
    // they are removed first.
    for (const char* name : {"QUIRA_GOOGLE_CLIENT_ID", "QUIRA_GOOGLE_CLIENT_SECRET", "QUIRA_MICROSOFT_CLIENT_ID",
                             "QUIRA_CLOUD_ENDPOINTS", "XDG_CONFIG_HOME"})
      env.set(name, std::nullopt);
    endpoints.public_config_base = cloud.base();
  }
  // Uses the program's own path and text functions, so the file has the form the reader expects.
  // The folder may not exist yet in a new environment.
  void write_cache(const RemoteOAuthConfig& c) {
    std::filesystem::create_directories(cloud_oauth_defaults::remote_cache_path().parent_path());
    t::write_file(cloud_oauth_defaults::remote_cache_path(), cloud_oauth_defaults::remote_cache_text(c));
  }
  // "(none)" tells a missing file apart from an empty one, so a test can also show that no file
  // was created.
  std::string cache_bytes() const {
    std::error_code error;
    if (!std::filesystem::exists(cloud_oauth_defaults::remote_cache_path(), error)) return "(none)";
    return t::read_file(cloud_oauth_defaults::remote_cache_path());
  }
  // Counts since the last cloud.reset(), so a test that never resets sees a running total.
  std::size_t fetches() const { return cloud.count(kConfigPath); }

  testing::SettingsEnv env;
  testing::FakeCloudChild cloud;
  Endpoints endpoints;
};

TEST_F(ClientConfig, IdentifierSources) {
  // The environment comes before the settings, and those before the built-in value. A source that
  // is blank after trimming is passed over. In the last row nothing is found, and using_builtin
  // stays false because there is no built-in id to use.
  const struct {
    std::optional<std::string> environment;
    std::string settings, builtin, id;
    bool using_builtin;
  } cases[] = {
      {"  ", "set-id", "def", "set-id", false},        // blank environment: ignored
      {" env-id ", "set-id", "def", "env-id", false},  // padded environment: trimmed
      {"\xff", "set-id", "def", "set-id", false},      // not UTF-8: ignored
      {std::nullopt, "  set-id  ", "def", "set-id", false},
      {std::nullopt, " ", " def ", "def", true},
      {std::nullopt, "", "", "", false},
  };
  for (const auto& c : cases) {
    // Both variables get the same value, so one table covers both providers.
    env.set("QUIRA_GOOGLE_CLIENT_ID", c.environment);
    env.set("QUIRA_MICROSOFT_CLIENT_ID", c.environment);
    for (const ClientId& got : {resolve_google_client_id(c.settings, c.builtin),
                                resolve_microsoft_client_id(c.settings, c.builtin)}) {
      EXPECT_EQ(got.id, c.id) << c.settings;
      EXPECT_EQ(got.using_builtin, c.using_builtin) << c.settings;
    }
  }
  env.set("QUIRA_GOOGLE_CLIENT_SECRET", " env-secret ");
  EXPECT_EQ(resolve_google_client_secret("set", "def"), "env-secret");
  // Blank rather than unset, and it stays so for the checks below, which fall through to the
  // settings and then to the default.
  env.set("QUIRA_GOOGLE_CLIENT_SECRET", " ");
  EXPECT_EQ(resolve_google_client_secret(" set ", "def"), "set");
  EXPECT_EQ(resolve_google_client_secret("", " def "), "def");
  EXPECT_EQ(resolve_google_client_secret("", ""), "");
}

TEST_F(ClientConfig, CacheAge) {
  const struct {
    std::int64_t fetched_at;
    std::string google, microsoft;
    bool fetched;
  } cases[] = {
      {kConfigNow - 604799, "cached-g", "cached-m", false},
      {kConfigNow - 604800, "cached-g", "cached-m", true},
      {kConfigNow + 100000, "cached-g", "", false},  // from the future: still used
      {kConfigNow - 5, "", "", true},                // fresh but empty
  };
  for (const auto& c : cases) {
    cloud.reset();
    write_cache({c.google, c.microsoft, c.fetched_at});
    const auto ids = resolve_builtin_ids(endpoints, kConfigNow);
    EXPECT_EQ(fetches(), c.fetched ? 1u : 0u) << c.fetched_at;
    EXPECT_EQ(ids.google, c.fetched ? "fake-google-client" : c.google) << c.fetched_at;
    EXPECT_EQ(ids.microsoft, c.fetched ? "fake-microsoft-client" : c.microsoft) << c.fetched_at;
  }
  // The last row fetched, so the file now holds the server's ids and the passed-in time. Comparing
  // the bytes pins the indentation and the order of the members.
  EXPECT_EQ(cache_bytes(),
            "{\n  \"google_client_id\": \"fake-google-client\",\n  \"microsoft_client_id\": \"fake-microsoft-client\",\n"
            "  \"fetched_at\": 1000000000\n}");
}

TEST_F(ClientConfig, ServerAnswers) {
  // 30 days is well past the 7-day limit, so every row has to ask the server.
  const RemoteOAuthConfig stale{"cached-g", "cached-m", kConfigNow - 30 * 86400};
  const struct {
    const char* what;
    int status;
    std::string body;
    bool with_cache;
    // An error status, or valid JSON without a usable id, falls back to the stale ids. An answer
    // that is not JSON, has the wrong type or is too large gives no ids, even with a cache
    // present.
    std::string google;  // "" for no configuration
  } cases[] = {
      {"500", 500, "{}", true, "cached-g"},
      {"500 without cache", 500, "{}", false, ""},
      {"empty object", 200, "{}", true, "cached-g"},
      {"empty and null ids", 200, R"({"google_client_id":"","microsoft_client_id":null})", true, "cached-g"},
      {"not JSON", 200, "<html>", true, ""},
      {"wrong type", 200, R"({"google_client_id":5})", true, ""},
      {"too large", 200, "{\"google_client_id\":\"" + std::string(1u << 20, 'g') + "\"}", true, ""},
      {"one id", 200, R"({"google_client_id":" new-g ","extra":1})", true, "new-g"},
  };
  for (const auto& c : cases) {
    // Each row starts without the file a previous row may have left.
    std::filesystem::remove(cloud_oauth_defaults::remote_cache_path());
    if (c.with_cache) write_cache(stale);
    const std::string before = cache_bytes();
    // Sets the count back, so each row must show exactly one request. That a bad answer does not
    // stop the next row from asking also shows that it counts as a reply and starts no pause.
    cloud.reset();
    cloud.script({{"route", "desktop_config"}, {"status", c.status}, {"body", c.body}});
    const auto ids = resolve_builtin_ids(endpoints, kConfigNow);
    EXPECT_EQ(fetches(), 1u) << c.what;
    EXPECT_EQ(ids.google, c.google) << c.what;
    if (c.google == "new-g") {
      // The id missing from the answer is empty and is not filled in from the stale cache. The
      // other id goes into the file with its blanks and is trimmed only in the result.
      EXPECT_EQ(ids.microsoft, "");
      EXPECT_EQ(cache_bytes(),
                "{\n  \"google_client_id\": \" new-g \",\n  \"microsoft_client_id\": \"\",\n  \"fetched_at\": "
                "1000000000\n}");
    } else {
      // An unusable answer neither changes the old file nor creates one where there was none.
      EXPECT_EQ(cache_bytes(), before) << c.what << ": nothing written";
    }
  }
}

TEST_F(ClientConfig, ConfiguredDefaultsNeedLessOrNoServer) {
  // Only one default is set, so the server is still needed for the other id. The configured one
  // wins over the server's and is trimmed.
  endpoints.default_google_client_id = " own-google ";
  auto ids = resolve_builtin_ids(endpoints, kConfigNow);
  EXPECT_EQ(ids.google, "own-google");
  EXPECT_EQ(ids.microsoft, "fake-microsoft-client");
  EXPECT_EQ(fetches(), 1u);
  endpoints.default_microsoft_client_id = "own-microsoft";
  // Without the file, the second result cannot come from the cache. The count stays at 1 because
  // it was not reset.
  std::filesystem::remove(cloud_oauth_defaults::remote_cache_path());
  ids = resolve_builtin_ids(endpoints, kConfigNow);
  EXPECT_EQ(ids.microsoft, "own-microsoft");
  EXPECT_EQ(fetches(), 1u) << "both configured: no request";
  EXPECT_EQ(cache_bytes(), "(none)");

  // No maker's server configured: nothing is asked, a stale cache is not used.
  endpoints = Endpoints{};
  // The cache is stale on purpose. With a server that answers with an error these ids would still
  // be used, but here they are not.
  write_cache({"cached-g", "cached-m", kConfigNow - 30 * 86400});
  ids = resolve_builtin_ids(endpoints, kConfigNow);
  EXPECT_EQ(ids.google, "");
  EXPECT_EQ(fetches(), 1u);
}

TEST_F(ClientConfig, NoReplyIsNotAskedAgainForFiveMinutes) {
  // The fake holds its answer 20 s; the 8 s time-out ends the wait first.
  EXPECT_EQ(cloud_oauth_defaults::kFetchTimeout, std::chrono::seconds(8));
  EXPECT_EQ(cloud_oauth_defaults::kNoReplyPause, std::chrono::minutes(5));
  cloud.script({{"route", "desktop_config"}, {"delay_ms", 20000}, {"times", 3}});
  write_cache({"cached-g", "cached-m", kConfigNow - 30 * 86400});
  // The first call waits until the time-out. No reply differs from an error reply: the stale ids
  // are not used. The second call falls within the pause, because it passes the same time.
  EXPECT_EQ(resolve_builtin_ids(endpoints, kConfigNow).google, "");
  EXPECT_EQ(resolve_builtin_ids(endpoints, kConfigNow).google, "");
  EXPECT_EQ(fetches(), 1u) << "the second call waits for nothing";
  // Another server is asked as usual.
  testing::FakeCloudChild other;
  endpoints.public_config_base = other.base();
  // The pause belongs to the server that did not reply, so another address is asked at once. This
  // call also refreshes the cache.
  EXPECT_EQ(resolve_builtin_ids(endpoints, kConfigNow).google, "fake-google-client");
  // A refused connection is no reply either.
  int gone_port = 0;
  {
    // Started only to obtain a port. The fake ends with this block, so nothing should be listening
    // there afterwards.
    testing::FakeCloudChild gone;
    gone_port = gone.port();
  }
  endpoints.public_config_base = "http://127.0.0.1:" + std::to_string(gone_port);
  // The successful fetch above left a fresh cache, which would answer without any request, so a
  // stale one is put back.
  write_cache({"cached-g", "cached-m", kConfigNow - 30 * 86400});
  EXPECT_EQ(resolve_builtin_ids(endpoints, kConfigNow).google, "");
}

// The calls tested here take their endpoints from a file named in the environment, so the
// endpoints member of the base class plays no part.
class OauthConfig : public ClientConfig {
 protected:
  // Writes to the same path each time, so a later call replaces the earlier endpoints completely.
  void use_endpoints(const nlohmann::json& file) {
    const auto path = env.root() / "endpoints.json";
    t::write_file(path, file.dump());
    env.set("QUIRA_CLOUD_ENDPOINTS", path.string());
  }
  // Saves through the program's own function, with the secret store held in memory, so the test
  // does not touch the desktop's keyring.
  void save_settings(const std::string& id, const std::string& secret) {
    settings::AppSettings s;
    s.google_oauth_client_id = id;
    s.google_oauth_client_secret = secret;
    settings::save_app_settings(s, store);
  }
  platform::MemorySecretStore store;
};

TEST_F(OauthConfig, WhatTheInterfaceIsTold) {
  use_endpoints({{"public_config_base", cloud.base()}});
  // The whole text is compared, so member names and their order are fixed for the interface. An id
  // alone makes google_configured true, while google_builtin_ready also needs the secret. The
  // Microsoft id is empty although the fake server offers one.
  EXPECT_EQ(to_json(oauth_config(store)).dump(),
            R"({"google_client_id":"fake-google-client","google_has_secret":false,"google_builtin_ready":false,)"
            R"("microsoft_client_id":"","google_configured":true,"onedrive_configured":false,)"
            R"("google_using_builtin":true,"microsoft_using_builtin":false,)"
            R"("setup_hint":"Google Drive sign-in needs a client secret in Settings → Cloud sign-in."})");

  // A default secret beside the fetched id completes the built-in pair, so the hint changes to the
  // ready text.
  use_endpoints({{"public_config_base", cloud.base()}, {"default_google_client_secret", "program-secret"}});
  env.set("QUIRA_MICROSOFT_CLIENT_ID", "env-microsoft");
  CloudOAuthConfig c = oauth_config(store);
  EXPECT_TRUE(c.google_builtin_ready);
  EXPECT_TRUE(c.google_has_secret);
  EXPECT_EQ(c.setup_hint, "Sign in with Google Drive to browse, edit, and save PDFs online.");
  EXPECT_EQ(c.microsoft_client_id, "") << "the Microsoft members are constants";
  EXPECT_FALSE(c.onedrive_configured);
  EXPECT_FALSE(c.microsoft_using_builtin);

  // An id from the settings replaces the fetched one and is trimmed. Both built-in flags turn
  // false, although the default secret is still configured.
  save_settings(" own-id ", "own-secret");
  c = oauth_config(store);
  EXPECT_EQ(c.google_client_id, "own-id");
  EXPECT_FALSE(c.google_using_builtin);
  EXPECT_FALSE(c.google_builtin_ready);
  EXPECT_EQ(c.setup_hint, "Google Drive sign-in needs a client secret in Settings → Cloud sign-in.");

  save_settings("", "");
  use_endpoints(nlohmann::json::object());
  // The calls above fetched and cached an id. With the settings emptied, no server named and this
  // file gone, no source is left.
  std::filesystem::remove(cloud_oauth_defaults::remote_cache_path());
  c = oauth_config(store);
  EXPECT_FALSE(c.google_configured);
  EXPECT_EQ(c.setup_hint, "Google Drive sign-in is not configured in this build.");
}

TEST_F(OauthConfig, BadEndpointSettingsFailTheCall) {
  // Plain http is accepted only for this machine's own addresses, so an outside host must fail.
  // The message names both the file and the member, so the user can find the entry.
  use_endpoints({{"google_token_base", "http://oauth2.example.org"}});
  try {
    oauth_config(store);
    ADD_FAILURE() << "no failure";
  } catch (const EndpointSettingsError& e) {
    EXPECT_EQ(std::string(e.what()), "Cloud endpoint settings " + (env.root() / "endpoints.json").string() +
                                         ": google_token_base must be https://host[:port], or http:// to "
                                         "127.0.0.1, [::1] or localhost");
  }
  EXPECT_EQ(fetches(), 0u);
}

TEST_F(OauthConfig, ThroughVeloraIpc) {
  // The endpoints are set before the child process starts, since it receives its environment at
  // that moment.
  use_endpoints({{"public_config_base", cloud.base()}});
  {
    testing::IpcChild ipc;
    const auto answer = ipc.call(1, "get_cloud_oauth_config");
    EXPECT_EQ(answer["ok"]["google_client_id"], "fake-google-client") << answer.dump();
    EXPECT_EQ(answer["ok"]["google_using_builtin"], true);
    cloud.reset();
    cloud.script({{"route", "desktop_config"}, {"status", 200}, {"body", R"({"google_client_id":"second"})"}});
    // The same process must ask again once the file is gone, which shows that the ids are not
    // simply kept in its memory.
    std::filesystem::remove(cloud_oauth_defaults::remote_cache_path());
    EXPECT_EQ(ipc.call(2, "get_cloud_oauth_config")["ok"]["google_client_id"], "second");
    EXPECT_EQ(fetches(), 1u);
  }
  // A number where a text is expected. The error reaches the caller as the answer to the call, and
  // the first child has already ended with its block.
  use_endpoints({{"google_auth_base", 1}});
  testing::IpcChild ipc;
  EXPECT_EQ(ipc.call(1, "get_cloud_oauth_config")["error"],
            "Cloud endpoint settings " + (env.root() / "endpoints.json").string() + ": google_auth_base must be a text");
}

}  // namespace
}  // namespace quira::app::cloud_oauth

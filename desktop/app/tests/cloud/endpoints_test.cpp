// The endpoint settings: the compiled defaults, a file that replaces them
// key by key, and the strict reading that makes a mistake an error rather
// than a quiet fall back to the public providers.
#include "cloud/endpoints.h"

#include <gtest/gtest.h>

#include "settings/settings_env.h"

namespace quira::app::cloud_oauth {
namespace {

namespace t = quira::testing;

// Checks that endpoint settings turn into exact sign-in addresses and that a bad setting stops
// with a precise reason. Endpoints holds base addresses and default client ids, and functions such
// as google_token_endpoint join a base with a fixed path. read_endpoints takes JSON text and
// throws std::invalid_argument, while load_endpoints takes the file that endpoints_path names and
// puts the file's path in front of the reason. The last test changes variables and files step by
// step, so the order of its steps matters.
TEST(Endpoints, DefaultsAreThePublicProviders) {
  const Endpoints e;
  EXPECT_EQ(google_authorization_endpoint(e), "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(google_token_endpoint(e), "https://oauth2.googleapis.com/token");
  EXPECT_EQ(google_scope(e), "https://www.googleapis.com/auth/drive");
  EXPECT_EQ(microsoft_authorization_endpoint(e), "https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
  EXPECT_EQ(microsoft_token_endpoint(e), "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  EXPECT_EQ(microsoft_scope(e), "https://graph.microsoft.com/Files.ReadWrite offline_access");
  EXPECT_EQ(e.google_drive_base, "https://www.googleapis.com");
  EXPECT_EQ(e.microsoft_graph_base, "https://graph.microsoft.com");
  EXPECT_TRUE(e.public_config_base.empty());
  EXPECT_TRUE(e.default_google_client_id.empty());
  EXPECT_TRUE(e.default_google_client_secret.empty());
  EXPECT_TRUE(e.default_microsoft_client_id.empty());
}

// Keys that the text leaves out keep their compiled defaults, so a file only has to name what it
// changes. The bases here also cover the accepted forms: https with a port, and plain http to each
// of the three local names.
TEST(Endpoints, AFileReplacesKeyByKey) {
  const Endpoints e = read_endpoints(R"({"google_auth_base": "http://127.0.0.1:4000",
    "microsoft_login_base": "https://login.example.org:8443", "public_config_base": "http://localhost:9",
    "google_token_base": "http://[::1]:5", "default_google_client_id": " id ", "default_microsoft_client_id": ""})");
  EXPECT_EQ(google_authorization_endpoint(e), "http://127.0.0.1:4000/o/oauth2/v2/auth");
  EXPECT_EQ(google_token_endpoint(e), "http://[::1]:5/token");
  EXPECT_EQ(microsoft_token_endpoint(e), "https://login.example.org:8443/common/oauth2/v2.0/token");
  EXPECT_EQ(public_config_url(e), "http://localhost:9/api/oauth/desktop-config");
  // Client ids are taken as written, so the blanks around the id survive the reading.
  EXPECT_EQ(e.default_google_client_id, " id ");
  EXPECT_EQ(e.google_scope_base, Endpoints{}.google_scope_base);
  EXPECT_EQ(read_endpoints("{}").google_auth_base, Endpoints{}.google_auth_base);
  // An empty public_config_base is accepted, though an empty google_token_base is refused in
  // StrictReading.
  EXPECT_TRUE(read_endpoints(R"({"public_config_base": ""})").public_config_base.empty());
}

// Each bad text must throw, and with exactly the listed reason. ADD_FAILURE after the call catches
// a text that was accepted, since without it such a case would pass unnoticed.
TEST(Endpoints, StrictReading) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "not valid JSON"},
      {"[1]", "not a JSON object"},
      {R"({"google_auth_bse": "https://a.example"})", "unknown key google_auth_bse"},
      {R"({"google_auth_base": 5})", "google_auth_base must be a text"},
      {R"({"default_google_client_id": null})", "default_google_client_id must be a text"},
      {R"({"google_auth_base": "https://a.example", "google_auth_base": "https://b.example"})",
       "key google_auth_base given twice"},
  };
  for (const auto& c : cases) {
    try {
      read_endpoints(c.text);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.reason) << c.text;
    }
  }
  for (const std::string base : {"http://accounts.example.org", "http://127.0.0.2:80", "https://a.example/path",
                                 "https://a.example/", "https://a.example?x=1", "https://user@a.example",
                                 "https://a.example:port", "ftp://a.example", "accounts.example.org", ""}) {
    try {
      read_endpoints(R"({"google_token_base": ")" + base + R"("})");
      ADD_FAILURE() << base;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "google_token_base must be https://host[:port], or http:// to 127.0.0.1, [::1] or localhost")
          << base;
    }
  }
}

// Gives the message of a failed load, or an empty text when the load succeeds, so a comparison
// with an expected message also fails if no error came. Other exception types pass through and
// fail the test.
std::string load_error() {
  try {
    load_endpoints();
  } catch (const EndpointSettingsError& e) {
    return e.what();
  }
  return "";
}

TEST(Endpoints, FileFromTheConfigFolderOrTheEnvironment) {
  testing::SettingsEnv env;
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  // The variable takes precedence over the config folder, so it has to be out of the way for the
  // first half of the test.
  env.set("QUIRA_CLOUD_ENDPOINTS", std::nullopt);
  EXPECT_EQ(load_endpoints().google_auth_base, Endpoints{}.google_auth_base) << "no file: the defaults";
  const auto own = env.root() / "config" / "quira" / "cloud_endpoints.json";
  EXPECT_EQ(endpoints_path(), own);
  std::filesystem::create_directories(own.parent_path());
  t::write_file(own, R"({"google_auth_base": "https://auth.example.org"})");
  EXPECT_EQ(load_endpoints().google_auth_base, "https://auth.example.org");
  // load_endpoints reads the file again on each call, so rewriting it is enough to change the
  // result.
  t::write_file(own, R"({"google_auth_base": "http://auth.example.org"})");
  EXPECT_EQ(load_error(), "Cloud endpoint settings " + own.string() +
                              ": google_auth_base must be https://host[:port], or http:// to 127.0.0.1, [::1] or "
                              "localhost");

  // The bad file in the config folder stays in place. The successful load further down therefore
  // also shows that it is not read once the variable names another file.
  const auto named = env.root() / "named.json";
  env.set("QUIRA_CLOUD_ENDPOINTS", named.string());
  EXPECT_EQ(endpoints_path(), named);
  // A missing file in the config folder means the defaults, but a missing file that was named on
  // purpose is an error.
  EXPECT_NE(load_error().find("Cloud endpoint settings " + named.string() + ": cannot be read: "), std::string::npos)
      << "a named file that is missing is an error: " << load_error();
  // The JSON around the value takes 32 bytes, 30 before the x's and 2 after, so this file is
  // exactly 65536 bytes long. The limit is inclusive, and the next file, 32 bytes longer, is
  // refused.
  t::write_file(named, "{\"default_google_client_id\": \"" + std::string(kMaxEndpointFileBytes - 32, 'x') + "\"}");
  EXPECT_EQ(load_endpoints().default_google_client_id.size(), kMaxEndpointFileBytes - 32);
  t::write_file(named, "{\"default_google_client_id\": \"" + std::string(kMaxEndpointFileBytes, 'x') + "\"}");
  EXPECT_EQ(load_error(), "Cloud endpoint settings " + named.string() + ": larger than 65536 bytes");
}

}  // namespace
}  // namespace quira::app::cloud_oauth

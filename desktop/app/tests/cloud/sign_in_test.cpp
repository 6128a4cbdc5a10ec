// Whole sign-ins against velora-fake-cloud, its `open` playing the browser
// through QUIRA_URL_OPENER: what the authorization address and the token
// form carry, in order and encoded; what is stored; and every way a sign-in
// ends without storing anything.
#include "cloud/sign_in.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "cloud/loopback_listener.h"
#include "cloud/pkce.h"
#include "cloud/url_coding.h"
#include "platform/url_opener.h"
#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"

namespace quira::app::cloud_oauth {
namespace {

namespace t = quira::testing;
// The clock stands still at this value, so expiry times can be compared exactly, for example
// kSignInNow + 3600.
constexpr std::int64_t kSignInNow = 1'700'000'000;

// Returns the first value under the name, still percent-encoded, so tests can check the encoding
// itself. A missing name and an empty value both give "".
std::string query_value(const std::string& target, const std::string& name) {
  const std::size_t q = target.find('?');
  std::string_view rest = q == std::string::npos ? "" : std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    const std::string_view piece = rest.substr(0, rest.find('&'));
    // The = belongs to the prefix, so a search for code does not stop at code_verifier or
    // code_challenge.
    if (piece.rfind(name + "=", 0) == 0) return std::string(piece.substr(name.size() + 1));
    // Drops the piece and its &. The last piece has no & after it, so the count is capped: for
    // a=1&b=2 the first step removes 4 characters and the second 3, not 4.
    rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
  }
  return "";
}

// Points the five service addresses at one fake server and gives each test its own directory,
// secret store and callback port. The tests then run login() as a whole and read the server's
// request log afterwards.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unset first, so values from the environment the tests run in cannot reach a sign-in.
    for (const char* name : {"QUIRA_GOOGLE_CLIENT_ID", "QUIRA_GOOGLE_CLIENT_SECRET", "QUIRA_MICROSOFT_CLIENT_ID",
                             "QUIRA_CLOUD_ENDPOINTS"})
      vars.set(name, std::nullopt);
    // The script hands the address to the fake's open command as one quoted argument, since the &
    // characters in it would otherwise mean something to the shell.
    const auto opener = dir.file("browser.sh");
    t::write_file(opener, "#!/bin/sh\nexec '" + std::string(VELORA_FAKE_CLOUD_PATH) + "' open \"$1\" >/dev/null 2>&1\n");
    // A freshly written file is normally not executable, and the opener has to be run as a
    // program.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    vars.set("QUIRA_URL_OPENER", opener.string());
    Endpoints& e = env.endpoints;
    e.google_auth_base = e.google_token_base = e.google_drive_base = cloud.base();
    e.microsoft_login_base = e.microsoft_graph_base = cloud.base();
    e.default_google_client_id = "google client";
    e.default_microsoft_client_id = "microsoft client";
    env.secrets = &secrets;
    env.now = [] { return kSignInNow; };
    env.data_dir = dir.path();
    hooks.open_url = platform::open_url;
    hooks.browser_wait = std::chrono::seconds(20);
    hooks.google_port = free_port();
  }
  // The temporary listener lets go of the port at the end of the expression, so login() can bind
  // the returned number.
  static std::uint16_t free_port() { return LoopbackListener::bind_ipv4(0).port(); }
  // The status is checked here, so a configuration the fake refuses shows up at its source and not
  // as a puzzling failure later.
  void configure(const nlohmann::json& config) const {
    http::Request r;
    r.method = "POST";
    r.url = cloud.base() + "/fake/config";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = config.dump();
    EXPECT_EQ(http::send(r).status, 200);
  }
  // Matches from the start of the target: "/token" does not find "/common/oauth2/v2.0/token". It
  // returns the earliest match even after several sign-ins, and a null JSON value when there is
  // none.
  nlohmann::json first(const std::string& path) const {
    for (const auto& r : cloud.requests())
      if (r["target"].get<std::string>().rfind(path, 0) == 0) return r;
    return nullptr;
  }
  // Returns the message of the failed sign-in, or a fixed text when it succeeds, so an unexpected
  // success fails the comparison. std::system_error is covered too, as it derives from
  // runtime_error.
  std::string error_of(std::string_view provider) {
    try {
      login(env, provider, hooks);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no error)";
  }

  testing::SettingsEnv vars;
  testing::FakeCloudChild cloud;
  t::TempDir dir;
  // Declared before env, which keeps a pointer to it, so the store is destroyed after env.
  platform::MemorySecretStore secrets;
  CloudEnv env;
  SignInHooks hooks;
};

TEST_F(SignIn, OneDrive) {
  configure({{"accounts", {{"onedrive", {{"displayName", "Ann Example"}}}}}});
  // A Google record is saved first, to show later that a OneDrive sign-in leaves it as it was.
  TokenStore before;
  before.google = ProviderTokens{"g", "gr", kSignInNow + 999, "ann@example.org", 2};
  save_tokens(env, before);

  const CloudAuthStatus status = login(env, "onedrive", hooks);
  EXPECT_TRUE(status.onedrive_connected);
  EXPECT_EQ(status.onedrive_account, "Ann Example") << "displayName without userPrincipalName";

  const std::string target = first("/common/oauth2/v2.0/authorize")["target"];
  const std::size_t q = target.find('?');
  // Starts at the ? and moves from & to &, taking the text up to the next = as a name. The
  // comparison therefore fixes the order of the parameters as well as their presence.
  std::vector<std::string> names;
  for (std::size_t i = q; i != std::string::npos; i = target.find('&', i + 1))
    names.push_back(target.substr(i + 1, target.find('=', i) - i - 1));
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "state",
                                             "code_challenge", "code_challenge_method", "access_type", "prompt"}));
  // The space in the client ID must become %20; a + would fail here.
  EXPECT_EQ(query_value(target, "client_id"), "microsoft%20client");
  EXPECT_EQ(query_value(target, "scope"), "https%3A%2F%2Fgraph.microsoft.com%2FFiles.ReadWrite%20offline_access");
  // Only the beginning is compared, because the test does not set the port for OneDrive.
  const std::string redirect = url_decode(query_value(target, "redirect_uri"));
  EXPECT_EQ(redirect.rfind("http://localhost:", 0), 0u) << redirect;

  const std::string form = first("/common/oauth2/v2.0/token")["body"];
  // A form body has no ?, which query_value looks for, so one is put in front.
  const std::string verifier = query_value("?" + form, "code_verifier");
  // Links the two requests: the verifier sent with the token form must hash to the challenge that
  // was sent to the authorization page.
  EXPECT_EQ(code_challenge(verifier), query_value(target, "code_challenge"));
  // Comparing the whole form also proves that no client_secret is sent when none is configured.
  EXPECT_EQ(form, "grant_type=authorization_code&code=code-1&redirect_uri=" + url_encode(redirect) +
                      "&client_id=microsoft%20client&code_verifier=" + verifier);

  const TokenStore after = load_tokens(env);
  EXPECT_EQ(after.google, before.google) << "the other provider is untouched";
  ASSERT_TRUE(after.onedrive);
  EXPECT_EQ(after.onedrive->access_token, "fake-access-1");
  EXPECT_EQ(after.onedrive->refresh_token, "fake-refresh-1");
  EXPECT_EQ(after.onedrive->expires_at, kSignInNow + 3600);
  EXPECT_EQ(after.onedrive->scope_version, 0u);
  EXPECT_EQ(secrets.get("cloud.onedrive.access_token"), "fake-access-1");
  // The tokens went to the secret store, so no token value issued by the fake may appear in the
  // file.
  EXPECT_EQ(t::read_file(token_file_path(env)).find("fake-"), std::string::npos);
}

TEST_F(SignIn, GoogleWithSecret) {
  env.endpoints.default_google_client_secret = "s3cret";
  // The token reply lacks a lifetime and a refresh token, and the account has both an address and
  // a display name; the address is the one that ends up as the account name.
  configure({{"google_client_secret", "s3cret"},
             {"expires_in", nullptr},
             {"refresh_token_in_reply", false},
             {"accounts", {{"google", {{"emailAddress", "ann@example.org"}, {"displayName", "Ann"}}}}}});
  // The old record has a refresh token, so merging the new reply into it, instead of replacing it,
  // would be noticed below.
  TokenStore before;
  before.google = ProviderTokens{"old", "old-refresh", kSignInNow, "x", 2};
  save_tokens(env, before);

  const CloudAuthStatus status = login(env, "google", hooks);
  EXPECT_TRUE(status.google_connected);
  EXPECT_EQ(status.google_account, "ann@example.org");
  const std::string target = first("/o/oauth2/v2/auth")["target"];
  EXPECT_EQ(query_value(target, "scope"), "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fdrive");
  EXPECT_EQ(url_decode(query_value(target, "redirect_uri")),
            "http://127.0.0.1:" + std::to_string(hooks.google_port) + "/callback");
  const std::string form = first("/token")["body"];
  EXPECT_NE(form.find("&code_verifier="), std::string::npos);
  // The length of &client_secret=s3cret is 1 + 13 + 1 + 6 = 21, so this checks that the secret
  // comes last in the form.
  EXPECT_EQ(form.substr(form.size() - 21), "&client_secret=s3cret");
  const auto google = load_tokens(env).google;
  EXPECT_EQ(google->expires_at, kSignInNow + 3600) << "no expires_in";
  EXPECT_FALSE(google->refresh_token) << "none in the reply: the old one is not kept";
  EXPECT_EQ(google->scope_version, 2u);
  EXPECT_FALSE(secrets.get("cloud.google.refresh_token"));
}

TEST_F(SignIn, ADriveReplyWithoutUserGivesNoName) {
  // No account is configured, so the reply names no user. The name is optional: the sign-in still
  // counts as connected.
  const CloudAuthStatus status = login(env, "google", hooks);
  EXPECT_TRUE(status.google_connected);
  EXPECT_FALSE(status.google_account);
  EXPECT_EQ(first("/drive/v3/about")["headers"]["Authorization"], "Bearer fake-access-1");
  // An account reply past 64 KiB gives no name either.
  configure({{"accounts", {{"onedrive", {{"displayName", std::string(kMaxAccountReplyBytes, 'a')}}}}}});
  // The display name alone fills kMaxAccountReplyBytes, so the JSON around it takes the reply past
  // the cap.
  const CloudAuthStatus onedrive = login(env, "onedrive", hooks);
  EXPECT_TRUE(onedrive.onedrive_connected);
  EXPECT_FALSE(onedrive.onedrive_account);
}

TEST_F(SignIn, FailuresStoreNothing) {
  // An existing sign-in serves as the reference: after the failures below, the file and the stored
  // secret must be unchanged.
  TokenStore before;
  before.onedrive = ProviderTokens{"o", "r", kSignInNow + 999, "bob", 0};
  save_tokens(env, before);
  const std::string file = t::read_file(token_file_path(env));
  // Thirty characters, of which the message shows only the last 24: the first six, 123456, are
  // replaced by an ellipsis.
  const std::string id30 = "123456789012345678901234567890";
  env.endpoints.default_google_client_id = id30;
  // The fake now demands a secret while none is configured here, which leads to the 401 and the
  // long hint.
  configure({{"google_client_secret", "wanted"}});
  const std::string redirect = "http://127.0.0.1:" + std::to_string(hooks.google_port) + "/callback";
  const std::string body = R"({"error":"invalid_request","error_description":"client_secret is missing."})";
  EXPECT_EQ(error_of("google"),
            "OAuth token exchange failed (HTTP 401 Unauthorized): " + body +
                "\n\nGoogle requires a client secret for OAuth client …789012345678901234567890 (even for Desktop "
                "clients). 1) Google Cloud Console → APIs & Services → Credentials → open \"Velora Desktop\" 2) "
                "Client secrets → Add secret → copy the value 3) Velora Settings → Cloud sign-in → Google client "
                "secret → paste → Save 4) Try sign-in again\n\nIf Google rejected the redirect URI, register this "
                "in Google Cloud Console → Credentials → your OAuth client → Authorized redirect URIs:\n" +
                redirect);

  cloud.script({{"route", "authorize"}, {"status", 302}, {"redirect_query", "error=access_denied"}});
  EXPECT_EQ(error_of("onedrive"), "OAuth error: access_denied ");
  cloud.script({{"route", "authorize"}, {"status", 302}, {"redirect_query", "code=x&state=wrong"}});
  EXPECT_EQ(error_of("onedrive"), "OAuth state mismatch — sign-in was interrupted or tampered with. Try again.");
  // Provider names are case-sensitive: "google" is known, "Google" is not.
  EXPECT_EQ(error_of("Google"), "Unknown provider: Google");

  // An opener that does nothing stands for a browser that never returns, so the shortened wait of
  // 1 s runs out.
  hooks.open_url = [](const std::string&) {};
  hooks.browser_wait = std::chrono::seconds(1);
  EXPECT_EQ(error_of("onedrive"), "OAuth timed out. Complete sign-in in your browser within 5 minutes.");

  // The opener's error must reach the caller unchanged, and the listener already waiting must be
  // stopped instead of holding the port until its deadline.
  hooks.open_url = [](const std::string&) { throw std::runtime_error("xdg-open: No such file or directory"); };
  EXPECT_EQ(error_of("google"), "xdg-open: No such file or directory");
  EXPECT_NO_THROW(LoopbackListener::bind_ipv4(hooks.google_port)) << "the port is free at once";

  env.endpoints.default_microsoft_client_id = "";
  EXPECT_EQ(error_of("onedrive"), "Microsoft OAuth client ID is not configured. Add it in Settings → Cloud sign-in.");
  EXPECT_EQ(t::read_file(token_file_path(env)), file);
  EXPECT_EQ(secrets.get("cloud.onedrive.access_token"), "o");
}

TEST_F(SignIn, ABusyPortAndNoSecretStore) {
  // Holds the port until the test ends. The second attempt therefore uses onedrive, which does not
  // need this port.
  const LoopbackListener other = LoopbackListener::bind_ipv4(hooks.google_port);
  EXPECT_EQ(error_of("google"), "Cannot bind OAuth callback on 127.0.0.1:" + std::to_string(hooks.google_port) +
                                    ". Close other apps using that port, then try again. (Address already in use)");
  EXPECT_EQ(kGoogleCallbackPort, 38473);
  // Built with false, the store behaves as unreachable, and login() has to notice this before it
  // sends the user to a browser.
  platform::MemorySecretStore locked(false);
  env.secrets = &locked;
  EXPECT_EQ(error_of("onedrive"), "No secret store is available, so the cloud sign-in cannot be saved.");
  EXPECT_TRUE(cloud.requests().empty()) << "refused before the browser";
}

TEST_F(SignIn, ANewerSignInCancelsTheWaitingOne) {
  // The waiting one has bound the port when it opens its "browser".
  auto opened = std::make_shared<std::promise<void>>();
  // A copy, so that only the first sign-in gets the idle opener and the second still uses the real
  // one.
  SignInHooks idle = hooks;
  // The promise sits behind a shared pointer because std::function needs a copyable callable and a
  // promise can only be moved.
  idle.open_url = [opened](const std::string&) { opened->set_value(); };
  std::string first_error;
  // The exception has to be caught inside the thread, where an uncaught one would end the program.
  // first_error is read only after the join, so it needs no lock.
  std::thread waiting([&] {
    try {
      login(env, "google", idle);
    } catch (const std::runtime_error& e) {
      first_error = e.what();
    }
  });
  // Without this wait the second sign-in could start first, and the roles of the two would be
  // swapped.
  opened->get_future().wait();
  EXPECT_TRUE(login(env, "google", hooks).google_connected) << "binds the same port";
  waiting.join();
  EXPECT_EQ(first_error, "OAuth sign-in was cancelled by a newer sign-in.");
}

}  // namespace
}  // namespace quira::app::cloud_oauth

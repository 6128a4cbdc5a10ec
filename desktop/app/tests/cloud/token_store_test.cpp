// The token store with a memory secret store, a fixed clock and
// velora-fake-cloud as both token endpoints: how files read, where the
// tokens go, renewal at the 60-second edge, the failures that must leave
// the file as it was, an unreachable secret store, and eight threads that
// must share one renewal.
#include "cloud/token_store.h"

#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"

namespace quira::app::cloud_oauth {
namespace {

namespace t = quira::testing;
// The fixed time against which the expiry times below are set, so that the 60-second edge can be
// tested to the second.
constexpr std::int64_t kStoreNow = 1'700'000'000;

// Calls the token store directly, without a sign-in. The fake server is needed only as the token
// endpoint for renewals.
class Tokens : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"QUIRA_GOOGLE_CLIENT_ID", "QUIRA_GOOGLE_CLIENT_SECRET", "QUIRA_MICROSOFT_CLIENT_ID",
                             "QUIRA_CLOUD_ENDPOINTS"})
      env_vars.set(name, std::nullopt);
    env.endpoints.google_token_base = cloud.base();
    env.endpoints.microsoft_login_base = cloud.base();
    env.endpoints.default_google_client_id = "g-client";
    env.endpoints.default_microsoft_client_id = "m-client";
    env.secrets = &secrets;
    env.now = [] { return kStoreNow; };
    env.data_dir = dir.path();
  }
  // Writes the file without going through save_tokens, so a test can supply damaged or older
  // content.
  void write_file(const std::string& text) { t::write_file(token_file_path(env), text); }
  std::string file() const { return t::read_file(token_file_path(env)); }
  // Builds one provider's record as it stands in the file. refresh is inserted as raw JSON, so a
  // text has to bring its own quotation marks, as in R"("r")", while the default is a JSON null.
  static std::string record(const std::string& access, std::int64_t expires_at, int scope_version = 2,
                            const std::string& refresh = "null") {
    return R"({"access_token":")" + access + R"(","refresh_token":)" + refresh +
           R"(,"expires_at":)" + std::to_string(expires_at) + R"(,"account_name":"ann","scope_version":)" +
           std::to_string(scope_version) + "}";
  }
  // Gives the message of a thrown runtime_error, or a fixed text if the call succeeds, so an
  // unexpected success fails the comparison.
  std::string error_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(no error)";
  }

  testing::SettingsEnv env_vars;
  testing::FakeCloudChild cloud;
  t::TempDir dir;
  platform::MemorySecretStore secrets;
  CloudEnv env;
};

TEST_F(Tokens, FilesThatReadAsNoSignIn) {
  EXPECT_EQ(to_json(auth_status(env)).dump(),
            R"({"google_connected":false,"google_account":null,"google_configured":true,)"
            R"("onedrive_connected":false,"onedrive_account":null,"onedrive_configured":false})");
  EXPECT_EQ(error_of([&] { get_valid_access_token(env, "google"); }),
            "Not signed in to google. Connect in Open from Cloud.");
  // Among these are text that is not JSON, a record without expires_at, a repeated google key, an
  // access token one byte over its limit and a file over the size limit. One bad part makes the
  // whole file read as empty.
  for (const std::string& text :
       {std::string("not json"), std::string(R"({"google":{"access_token":"a"}})"),
        R"({"google":)" + record("a", kStoreNow + 999) + R"(,"google":null})",
        R"({"onedrive":)" + record("a", kStoreNow + 999, 0, std::string(kMaxTokenBytes + 2, '"')) + "}",
        "{\"onedrive\":" + record(std::string(kMaxTokenBytes + 1, 'a'), kStoreNow + 999) + "}",
        "{\"onedrive\":" + record("a", kStoreNow + 999) + ",\"x\":\"" + std::string(kMaxTokenFileBytes, 'x') +
            "\"}"}) {
    write_file(text);
    EXPECT_EQ(load_tokens(env), TokenStore{}) << text.substr(0, 80);
    // Reading must not rewrite or delete a file it cannot use.
    EXPECT_EQ(file(), text) << "kept";
  }
}

TEST_F(Tokens, StaleGoogleRecordsAreRemoved) {
  // One record has scope version 1 and the other has none; Google needs 2. The OneDrive record
  // next to them has version 0 and must survive.
  for (const std::string& google :
       {record("a", kStoreNow + 999, 1), std::string(R"({"access_token":"a","expires_at":5})")}) {
    write_file(R"({"google":)" + google + R"(,"onedrive":)" + record("o", kStoreNow + 999, 0) + "}");
    // Asking for the status is what removes the stale record, so this call can write the file.
    EXPECT_FALSE(auth_status(env).google_connected);
    // read_token_file shows what the file itself holds, without values from the secret store.
    const auto after = read_token_file(file());
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->google) << google;
    EXPECT_TRUE(after->onedrive);
  }
}

TEST_F(Tokens, SavedFileAndSecrets) {
  TokenStore store;
  store.google = ProviderTokens{"g-access", "g-refresh", kStoreNow + 100, "ann@example.org", 2};
  store.onedrive = ProviderTokens{"o-access", std::nullopt, kStoreNow + 100, std::nullopt, 0};
  // A leftover from an earlier sign-in. The OneDrive record saved next has no refresh token, so
  // saving must delete this entry, or loading would pair the new record with an old token.
  secrets.set("cloud.onedrive.refresh_token", "old");
  save_tokens(env, store);
  // The file keeps only the descriptive fields. The refresh token reads null for both providers
  // although Google has one, so its presence can be learned only from the secret store.
  EXPECT_EQ(file(), R"({
  "google": {
    "access_token": "",
    "refresh_token": null,
    "expires_at": 1700000100,
    "account_name": "ann@example.org",
    "scope_version": 2
  },
  "onedrive": {
    "access_token": "",
    "refresh_token": null,
    "expires_at": 1700000100,
    "account_name": null,
    "scope_version": 0
  }
})");
  EXPECT_EQ(secrets.get("cloud.google.access_token"), "g-access");
  EXPECT_EQ(secrets.get("cloud.google.refresh_token"), "g-refresh");
  EXPECT_EQ(secrets.get("cloud.onedrive.access_token"), "o-access");
  EXPECT_FALSE(secrets.get("cloud.onedrive.refresh_token"));
  // Loading joins the file and the secrets again, and the result must equal what was saved.
  EXPECT_EQ(load_tokens(env), store);
  // The mask leaves only the permission bits, which must be exactly read and write for the owner.
  EXPECT_EQ(std::filesystem::status(token_file_path(env)).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Saving a store without a provider must also delete that provider's secrets, not just its
  // record.
  store.google.reset();
  save_tokens(env, store);
  EXPECT_FALSE(secrets.get("cloud.google.access_token"));
  EXPECT_FALSE(secrets.get("cloud.google.refresh_token"));
}

TEST_F(Tokens, APlainFileFromAnEarlierVersionMovesIntoTheStore) {
  write_file(R"({"onedrive":)" + record("plain-access", kStoreNow + 999, 0, R"("plain-refresh")") + "}");
  // Tokens that stand in the file are usable as they are; reading alone does not have to move
  // them.
  EXPECT_EQ(get_valid_access_token(env, "onedrive"), "plain-access");
  logout(env, "google");  // any save moves the values
  // The file now has the emptied form, and the two checks after the next show that the values were
  // moved and not lost.
  EXPECT_EQ(read_token_file(file())->onedrive->access_token, "");
  EXPECT_FALSE(read_token_file(file())->onedrive->refresh_token);
  EXPECT_EQ(secrets.get("cloud.onedrive.access_token"), "plain-access");
  EXPECT_EQ(secrets.get("cloud.onedrive.refresh_token"), "plain-refresh");
}

TEST_F(Tokens, RenewalAtTheEdge) {
  // Saves a record with the given expiry and then resets the fake, so the request log holds only
  // what the following call causes.
  const auto signed_in = [&](std::int64_t expires_at) {
    TokenStore store;
    store.onedrive = ProviderTokens{"old-access", "old-refresh", expires_at, "ann", 0};
    save_tokens(env, store);
    cloud.reset();
  };
  // At 61 seconds left the token is still handed out, and at 60 it is renewed: a token counts as
  // valid only while more than 60 seconds remain.
  signed_in(kStoreNow + 61);
  EXPECT_EQ(get_valid_access_token(env, "onedrive"), "old-access");
  EXPECT_EQ(cloud.count("/common/oauth2/v2.0/token"), 0u);

  signed_in(kStoreNow + 60);
  const std::string renewed = get_valid_access_token(env, "onedrive");
  // Only the prefix is compared, which is enough to tell a token issued by the fake from the old
  // one.
  EXPECT_EQ(renewed.rfind("fake-access-", 0), 0u) << renewed;
  const auto log = cloud.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["body"], "grant_type=refresh_token&refresh_token=old-refresh&client_id=m-client&scope="
                            "https%3A%2F%2Fgraph.microsoft.com%2FFiles.ReadWrite%20offline_access");
  auto record = load_tokens(env).onedrive;
  EXPECT_EQ(record->expires_at, kStoreNow + 3600);
  EXPECT_EQ(record->refresh_token, "old-refresh") << "a reply without one keeps the old";
  EXPECT_EQ(record->account_name, "ann");

  signed_in(kStoreNow);
  // This reply brings its own refresh token and a lifetime of 10 s; both must replace the stored
  // values, unlike the reply above that had no refresh token.
  cloud.script({{"route", "token"}, {"body", R"({"access_token":"new","refresh_token":"rotated","expires_in":10})"}});
  EXPECT_EQ(get_valid_access_token(env, "onedrive"), "new");
  record = load_tokens(env).onedrive;
  EXPECT_EQ(record->refresh_token, "rotated");
  EXPECT_EQ(record->expires_at, kStoreNow + 10);

  // The token has expired and there is nothing to renew it with, so the only way on is a new
  // sign-in.
  TokenStore no_refresh;
  no_refresh.onedrive = ProviderTokens{"a", std::nullopt, kStoreNow, std::nullopt, 0};
  save_tokens(env, no_refresh);
  EXPECT_EQ(error_of([&] { get_valid_access_token(env, "onedrive"); }), "onedrive session expired. Sign in again.");
}

TEST_F(Tokens, RefusedRenewalsLeaveTheFileAlone) {
  TokenStore store;
  // Expires right now, so each call below has to attempt a renewal. As no failure changes the
  // record, each case starts from the same state.
  store.google = ProviderTokens{"g", "r", kStoreNow, "ann", 2};
  save_tokens(env, store);
  const std::string before = file();
  // The first two are refused by status; the last two arrive with 200 but without a usable access
  // token, and must be treated as failures all the same.
  const struct {
    int status;
    std::string body, text;
  } cases[] = {{400, R"({"error":"invalid_grant"})", "Token refresh failed (HTTP 400 Bad Request)"},
               {429, "slow down", "Token refresh failed (HTTP 429 Too Many Requests)"},
               {200, "not json", "Token refresh JSON: "},
               {200, R"({"expires_in":5})", "Token refresh JSON: access_token missing or not a text"}};
  for (const auto& c : cases) {
    cloud.script({{"route", "token"}, {"status", c.status}, {"body", c.body}});
    // Only the beginning of the message is compared, because details can follow it, such as the
    // JSON parser's own text.
    EXPECT_EQ(error_of([&] { get_valid_access_token(env, "google"); }).rfind(c.text, 0), 0u) << c.body;
    EXPECT_EQ(file(), before);
    EXPECT_EQ(secrets.get("cloud.google.access_token"), "g");
  }
}

TEST_F(Tokens, Logout) {
  TokenStore store;
  store.google = ProviderTokens{"g", "r", kStoreNow + 999, "ann", 2};
  store.onedrive = ProviderTokens{"o", "r", kStoreNow + 999, "bob", 0};
  save_tokens(env, store);
  const std::string before = file();
  // An unknown name is refused before anything is written, and the comparison is case-sensitive,
  // as the next call shows.
  EXPECT_EQ(error_of([&] { logout(env, "x"); }), "Unknown cloud provider: x");
  EXPECT_EQ(error_of([&] { get_valid_access_token(env, "Google"); }), "Unknown cloud provider: Google");
  EXPECT_EQ(file(), before);
  logout(env, "onedrive");
  EXPECT_EQ(load_tokens(env).google, store.google);
  EXPECT_FALSE(load_tokens(env).onedrive);
}

TEST_F(Tokens, AnUnreachableSecretStoreIsNotASignOut) {
  TokenStore store;
  store.google = ProviderTokens{"g", "r", kStoreNow + 999, "ann", 2};
  save_tokens(env, store);
  const std::string before = file();
  // Built with false, the store is unreachable, which is different from a store that answers but
  // has no entry.
  platform::MemorySecretStore locked(false);
  env.secrets = &locked;
  // The status reads as not connected because the tokens cannot be fetched, but unlike a stale
  // record this one must stay in the file, or a locked store would cost the user the sign-in.
  EXPECT_FALSE(auth_status(env).google_connected);
  EXPECT_EQ(file(), before) << "nothing removed";
  // The caller learns that the store is the problem, and is not told to sign in again.
  EXPECT_EQ(error_of([&] { get_valid_access_token(env, "google"); }), kNoSecretStoreText);
  EXPECT_EQ(error_of([&] { logout(env, "google"); }), kNoSecretStoreText);
  EXPECT_EQ(error_of([&] { save_tokens(env, TokenStore{}); }),
            "No secret store is available, so the cloud sign-in cannot be saved.");
  EXPECT_EQ(file(), before);
  env.secrets = &secrets;
  EXPECT_TRUE(auth_status(env).google_connected) << "back once the store answers";

  // A plain file of an earlier version needs no store, and stays until one
  // takes its values.
  const std::string plain = R"({"onedrive":)" + record("plain", kStoreNow + 999, 0, R"("r")") + "}";
  write_file(plain);
  env.secrets = &locked;
  // Both values stand in the file, so neither this call nor the status needs the unreachable
  // store.
  EXPECT_EQ(get_valid_access_token(env, "onedrive"), "plain");
  EXPECT_TRUE(auth_status(env).onedrive_connected);
  EXPECT_EQ(file(), plain);
}

TEST_F(Tokens, EightThreadsShareOneRenewal) {
  TokenStore store;
  // With 30 seconds left the token is inside the 60-second margin, so each of the eight threads
  // finds it due for renewal.
  store.google = ProviderTokens{"g", "r", kStoreNow + 30, "ann", 2};
  save_tokens(env, store);
  cloud.reset();
  // Sized before the threads start, so each one writes only its own element and the vector needs
  // no lock.
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  // i is captured by value because the loop goes on changing it while the threads run.
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = get_valid_access_token(env, "google"); });
  for (auto& th : threads) th.join();
  // A single request proves that the later threads used the renewed record. Separate renewals
  // could invalidate one another where a service replaces the refresh token each time.
  EXPECT_EQ(cloud.count("/token"), 1u);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(TokenReplies, RedactedWhereQuoted) {
  // Only text values are replaced; a number, or the bare word outside a JSON field, stays. An
  // escaped quotation mark does not end a value, so r\"x disappears whole, and a value cut off
  // before its closing mark is hidden to the end. Spacing around the colon is kept.
  const struct {
    std::string in, out;
  } cases[] = {
      {R"({"access_token":"secret","expires_in":3600})", R"({"access_token":"…","expires_in":3600})"},
      {R"({"refresh_token" : "r\"x", "id_token":"i"})", R"({"refresh_token" : "…", "id_token":"…"})"},
      {R"({"access_token":"", "error":"e"})", R"({"access_token":"…", "error":"e"})"},
      {R"({"access_token":5})", R"({"access_token":5})"},
      {R"(<html>access_token</html>)", R"(<html>access_token</html>)"},
      {R"({"access_token":"cut)", R"({"access_token":"…)"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_tokens(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace quira::app::cloud_oauth

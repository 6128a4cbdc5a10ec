// velora-fake-cloud itself, as the sign-in tests will lean on it: the
// authorize redirect carries code and state, the token route checks the
// verifier against the recorded challenge, scripts replace answers (a cut
// body included), and the log shows what came in on which port.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "cloud/pkce.h"
#include "cloud/url_coding.h"
#include "support/fake_cloud_child.h"

namespace quira::app::cloud_oauth {
namespace {

// Drives the fake cloud server over real HTTP, with the app's own client and PKCE helpers, to
// check the behaviour that sign-in tests depend on. token_request posts an encoded form to the
// token route, and each test starts its own FakeCloudChild, so codes, scripts and the log are not
// shared between tests. Within a test the state builds up: a code has to be issued before it can
// be exchanged, scripts are used up in order, and the log counts refused requests as well.
http::Reply token_request(const testing::FakeCloudChild& cloud, const std::vector<std::pair<std::string, std::string>>& form) {
  http::Request r;
  r.method = "POST";
  r.url = cloud.base() + "/token";
  r.headers = {{"Content-Type", std::string(http::kFormContentType)}};
  r.body = http::form_encode(form);
  return http::send(r);
}

TEST(FakeCloud, AuthorizeThenExchangeTheCode) {
  testing::FakeCloudChild cloud;
  const std::string verifier = random_string(kVerifierLength);
  http::Request authorize;
  authorize.url = cloud.base() + "/o/oauth2/v2/auth?client_id=c&redirect_uri=" +
                  url_encode("http://127.0.0.1:9/callback") + "&state=st%20ate&code_challenge=" +
                  code_challenge(verifier) + "&code_challenge_method=S256";
  // The redirect itself is what is being tested. Following it would send the client to port 9,
  // where the test runs no server.
  authorize.redirects = http::Redirects::none;
  const http::Reply redirect = http::send(authorize);
  ASSERT_EQ(redirect.status, 302);
  const std::string location(redirect.headers.find("Location").value_or(""));
  // A prefix check that stops after "st", so it does not depend on how the blank in the state is
  // encoded.
  ASSERT_EQ(location.rfind("http://127.0.0.1:9/callback?code=code-1&state=st", 0), 0u) << location;

  // The defaults repeat the client and redirect address of the authorize request, so each call
  // below can get a single field wrong.
  const auto exchange = [&](const std::string& code, const std::string& v, const std::string& client = "c",
                            const std::string& uri = "http://127.0.0.1:9/callback") {
    return token_request(cloud, {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", uri},
                                 {"client_id", client}, {"code_verifier", v}});
  };
  // Four refusals, each with one wrong field: verifier, code, client, redirect address. They must
  // not use up code-1, because the correct exchange after them still has to succeed.
  EXPECT_EQ(exchange("code-1", verifier + "x").status, 400);
  EXPECT_EQ(exchange("code-2", verifier).status, 400);
  EXPECT_EQ(exchange("code-1", verifier, "other").status, 400);
  EXPECT_EQ(exchange("code-1", verifier, "c", "http://127.0.0.1:8/callback").status, 400);
  const http::Reply tokens = exchange("code-1", verifier);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  EXPECT_EQ(tokens.body, R"({"access_token":"fake-access-1","refresh_token":"fake-refresh-1","expires_in":3600})");
  EXPECT_EQ(exchange("code-1", verifier).status, 400) << "a code is good once";
  EXPECT_EQ(token_request(cloud, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}}).status, 200);
  // Six exchanges and one refresh make seven; refused requests are counted too.
  EXPECT_EQ(cloud.count("/token"), 7u);

  // The account routes want a live bearer token.
  cloud.script({{"route", "desktop_config"}, {"status", 200}});  // scripts of other routes stay apart
  const auto me = [&](const std::string& token) {
    http::Request r;
    r.url = cloud.base() + "/v1.0/me";
    r.headers = {{"Authorization", "Bearer " + token}};
    return http::send(r);
  };
  EXPECT_EQ(me("fake-access-1").body, "{}");
  EXPECT_EQ(me("made-up").status, 401);
  http::Request revoke;
  revoke.method = "POST";
  revoke.url = cloud.base() + "/fake/revoke";
  revoke.body = R"({"token":"fake-access-1"})";
  EXPECT_EQ(http::send(revoke).status, 200);
  // The token that worked a moment ago is refused after the revoke, so the account route checks
  // tokens at the time of each request.
  EXPECT_EQ(me("fake-access-1").status, 401);
}

TEST(FakeCloud, ScriptsAndTheLog) {
  testing::FakeCloudChild cloud;
  // Scripts for one route queue up: the first answers two requests, the second answers one, since
  // it sets no "times". After that the route goes back to its normal behaviour.
  cloud.script({{"route", "token"}, {"times", 2}, {"status", 503}, {"headers", {{"Retry-After", "7"}}},
                {"body", "busy"}});
  cloud.script({{"route", "token"}, {"status", 200}, {"body", std::string(1000, 'x')}, {"drop_after_bytes", 10}});
  for (int i = 0; i < 2; ++i) {
    const http::Reply busy = token_request(cloud, {{"grant_type", "refresh_token"}});
    EXPECT_EQ(busy.status_text(), "503 Service Unavailable");
    EXPECT_EQ(busy.body, "busy");
    // The second argument is the current time, which only matters for a date. A plain number of
    // seconds can do with a default time point.
    EXPECT_EQ(http::parse_retry_after(busy.headers.find("retry-after").value_or(""), {}), std::chrono::seconds(7));
  }
  // The server stops after 10 of the 1000 bytes. The client has to throw here rather than hand
  // back the short body with status 200.
  EXPECT_THROW(token_request(cloud, {{"grant_type", "refresh_token"}}), http::HttpError);
  EXPECT_EQ(token_request(cloud, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}}).status, 200);

  http::Request other;
  other.url = "http://127.0.0.1:" + std::to_string(cloud.other_port()) + "/api/oauth/desktop-config";
  other.headers = {{"Authorization", "Bearer t"}};
  EXPECT_EQ(http::send(other).status, 200);

  const auto log = cloud.requests();
  // Two busy answers, one dropped, one refresh and one request on the other port make five. The
  // exact number also shows that the client did not retry the 503 or the cut reply by itself.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["target"], "/token");
  EXPECT_EQ(log[0]["body"], "grant_type=refresh_token");
  EXPECT_EQ(log[0]["body_bytes"], 24);
  EXPECT_EQ(log[0]["status"], 503);
  // The script asked for status 200, but a cut reply is logged as 0.
  EXPECT_EQ(log[2]["status"], 0) << "dropped";
  EXPECT_EQ(log[3]["status"], 200);
  EXPECT_EQ(log[4]["port"], cloud.other_port());
  EXPECT_EQ(log[4]["headers"]["Authorization"], "Bearer t");
  cloud.reset();
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace quira::app::cloud_oauth

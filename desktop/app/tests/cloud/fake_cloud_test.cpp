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
  authorize.redirects = http::Redirects::none;
  const http::Reply redirect = http::send(authorize);
  ASSERT_EQ(redirect.status, 302);
  const std::string location(redirect.headers.find("Location").value_or(""));
  ASSERT_EQ(location.rfind("http://127.0.0.1:9/callback?code=code-1&state=st", 0), 0u) << location;

  const auto exchange = [&](const std::string& code, const std::string& v) {
    return token_request(cloud, {{"grant_type", "authorization_code"}, {"code", code}, {"code_verifier", v}});
  };
  EXPECT_EQ(exchange("code-1", verifier + "x").status, 400);
  EXPECT_EQ(exchange("code-2", verifier).status, 400);
  const http::Reply tokens = exchange("code-1", verifier);
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  const auto body = nlohmann::json::parse(tokens.body);
  EXPECT_FALSE(body.at("access_token").get<std::string>().empty());
  EXPECT_FALSE(body.at("refresh_token").get<std::string>().empty());
  EXPECT_EQ(token_request(cloud, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}}).status, 200);
  EXPECT_EQ(cloud.count("/token"), 4u);
}

TEST(FakeCloud, ScriptsAndTheLog) {
  testing::FakeCloudChild cloud;
  cloud.script({{"route", "token"}, {"times", 2}, {"status", 503}, {"headers", {{"Retry-After", "7"}}},
                {"body", "busy"}});
  cloud.script({{"route", "token"}, {"status", 200}, {"body", std::string(1000, 'x')}, {"drop_after_bytes", 10}});
  for (int i = 0; i < 2; ++i) {
    const http::Reply busy = token_request(cloud, {{"grant_type", "refresh_token"}});
    EXPECT_EQ(busy.status_text(), "503 Service Unavailable");
    EXPECT_EQ(busy.body, "busy");
    EXPECT_EQ(http::parse_retry_after(busy.headers.find("retry-after").value_or(""), {}), std::chrono::seconds(7));
  }
  EXPECT_THROW(token_request(cloud, {{"grant_type", "refresh_token"}}), http::HttpError);
  EXPECT_EQ(token_request(cloud, {{"grant_type", "refresh_token"}, {"refresh_token", "r"}}).status, 200);

  http::Request other;
  other.url = "http://127.0.0.1:" + std::to_string(cloud.other_port()) + "/api/oauth/desktop-config";
  other.headers = {{"Authorization", "Bearer t"}};
  EXPECT_EQ(http::send(other).status, 200);

  const auto log = cloud.requests();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["target"], "/token");
  EXPECT_EQ(log[0]["body"], "grant_type=refresh_token");
  EXPECT_EQ(log[0]["body_bytes"], 24);
  EXPECT_EQ(log[0]["status"], 503);
  EXPECT_EQ(log[2]["status"], 0) << "dropped";
  EXPECT_EQ(log[3]["status"], 200);
  EXPECT_EQ(log[4]["port"], cloud.other_port());
  EXPECT_EQ(log[4]["headers"]["Authorization"], "Bearer t");
  cloud.reset();
  EXPECT_TRUE(cloud.requests().empty());
}

}  // namespace
}  // namespace quira::app::cloud_oauth

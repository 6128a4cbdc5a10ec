/*
 * Sets up a signed-in cloud environment against one fake server that plays both Google and
 * Microsoft. The constructor fills in env with the server's address, the secrets, a clock in
 * seconds and a data folder, then stores tokens for both accounts. The other methods place, read
 * and touch files and count requests through the server's /fake controls.
 */
#include "support/fake_drive.h"

#include <chrono>
#include <stdexcept>

#include "cloud/http_client.h"
#include "session/base64.h"

namespace quira::app::testing {

namespace {

nlohmann::json drive_control(const std::string& base, const std::string& method, const std::string& target,
                             const nlohmann::json& body = nullptr) {
  http::Request r;
  r.method = method;
  r.url = base + target;
  // A null body sends none and no content type; an empty object would still go out as {}.
  if (!body.is_null()) {
    r.headers = {{"Content-Type", "application/json"}};
    r.body = body.dump();
  }
  const http::Reply reply = http::send(r);
  // Throwing here keeps an error page from being parsed as JSON and reports the control call that
  // failed.
  if (!reply.ok()) throw std::runtime_error("fake control " + target + ": " + reply.status_text());
  return nlohmann::json::parse(reply.body);
}

}  // namespace

FakeDrive::FakeDrive() {
  cloud_oauth::Endpoints& e = env.endpoints;
  e.google_auth_base = e.google_token_base = e.google_drive_base = cloud.base();
  e.microsoft_login_base = e.microsoft_graph_base = cloud.base();
  e.default_google_client_id = "google client";
  e.default_microsoft_client_id = "microsoft client";
  // env keeps only a pointer, so secrets has to outlive each use of env.
  env.secrets = &secrets;
  env.now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.data_dir = dir.path();
  // Comes last, as saving the tokens uses env.
  sign_in();
}

void FakeDrive::sign_in() {
  cloud_oauth::TokenStore store;
  store.google = cloud_oauth::ProviderTokens{"stale-google", "refresh-google", 0, "g@example.com",
                                             cloud_oauth::kGoogleScopeVersion};
  store.onedrive = cloud_oauth::ProviderTokens{"stale-onedrive", "refresh-onedrive", 0, "o@example.com", 0};
  cloud_oauth::save_tokens(env, store);
}

void FakeDrive::put_file(const std::string& provider, const std::string& id, const std::string& name,
                         const std::string& bytes, std::optional<std::int64_t> modified) const {
  // Base64 because JSON text must be valid UTF-8, which a file's bytes need not be.
  nlohmann::json in = {{"provider", provider},
                       {"id", id},
                       {"name", name},
                       {"content_base64", base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                                 bytes.size()))}};
  if (modified) in["modified"] = *modified;
  drive_control(cloud.base(), "POST", "/fake/files", in);
}

HeldFile FakeDrive::file(const std::string& provider, const std::string& id) const {
  const auto held = drive_control(cloud.base(), "GET", "/fake/files?provider=" + provider + "&id=" + id);
  return {held["name"], quira::testing::base64_decode(held["content_base64"].get<std::string>()), held["modified"]};
}

std::int64_t FakeDrive::touch(const std::string& provider, const std::string& id) const {
  return drive_control(cloud.base(), "POST", "/fake/touch", {{"provider", provider}, {"id", id}})["modified"];
}

std::size_t FakeDrive::count(const std::string& method, const std::string& path) const {
  std::size_t n = 0;
  // Each comparison adds 0 or 1; the method must match in full, the path only as a prefix.
  for (const auto& r : cloud.requests())
    n += r["method"] == method && r["target"].get<std::string>().rfind(path, 0) == 0;
  return n;
}

}  // namespace quira::app::testing

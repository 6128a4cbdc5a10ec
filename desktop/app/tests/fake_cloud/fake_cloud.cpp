// velora-fake-cloud: the cloud providers and the maker's server on
// 127.0.0.1, for the cloud tests and outside checks. It serves the same
// routes on two ports (the second stands for another host), prints
// {"port":P,"other_port":Q} and serves until its standard input closes.
//
// Routes: "authorize" (302 to redirect_uri with code and state, the PKCE
// challenge recorded), "token" (a code is good once, for its redirect URI,
// client id and S256 of the verifier; refresh grant; tokens fake-access-N
// and fake-refresh-N), "about" and "me" (a live bearer token, else 401) and
// "desktop_config"; the drives' file routes of drive_files.h. Control: POST /fake/script sets the next answers of a
// route, POST /fake/config (merged: google_client_secret, expires_in with
// null leaving it out, refresh_token_in_reply, accounts {google, onedrive}),
// POST /fake/revoke {token | all_access | all_refresh}, GET /fake/log lists
// what came in, POST /fake/reset forgets everything.
//
// The AI services: "openai_chat", "claude_messages", "gemini" (text models)
// and "gemini_image", "openai_speech" (GET /fake/audio gives its default
// bytes) and "openai_image" (a 16 x 16 PNG). A script's chunk_bytes and
// chunk_pause_ms send its body chunked, in pieces with pauses.
//
// `velora-fake-cloud open URL` plays the user's browser: GET, following
// 302s on this computer only; prints the last status and body.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "drive_files.h"
#include "script.h"

namespace {

using Json = nlohmann::ordered_json;

// Bounds the body text kept per log entry; body_bytes still tells the full size.
constexpr std::size_t kLoggedBodyBytes = 64u << 10;

using fake_cloud::Script;

constexpr const char* kFakePngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAFklEQVR42mOosDlBEmIY1TCqYfhqAAC1G3wQxcGvOgAAAABJRU5ErkJg"
    "gg==";

// Every byte value, so that a text reading of the audio shows.
std::string fake_audio() {
  std::string out = "ID3";
  // The values 0 to 255 four times over, 1027 bytes with the three in front.
  for (int i = 0; i < 1024; ++i) out += static_cast<char>(i % 256);
  return out;
}

// The S256 transform of PKCE. The 32 digest bytes encode to 44 characters ending in one '=', and
// without it 43 remain; the buffer of 64 also has room for the NUL.
std::string base64url_sha256(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
  // The URL alphabet has '-' and '_' in place of '+' and '/'. Padding is dropped as well,
  // otherwise no challenge would match.
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// Holds the state behind both ports: scripts, grants, tokens, settings and the log. A request goes
// through serve(), which merges the route's own answer with a queued script. mutex_ is not
// recursive and the helpers lock it themselves, so serve(), minted(), record() and wait() must be
// called without it.
class FakeCloud {
 public:
  // What a route answers when no script is queued.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    // Empty means no Location header.
    std::string location;
    static Answer json(int status, std::string body) { return {status, std::move(body), "application/json", ""}; }
  };

  // Called for each server with the same object, so a code issued on one port can be redeemed on
  // the other. The port is kept for the log and the file routes. The handlers capture this, so the
  // object has to outlive the servers.
  void route(httplib::Server& server, int port) {
    const auto authorize = [this, port](const httplib::Request& q, httplib::Response& r) {
      serve("authorize", port, q, r, [&] { return authorize_answer(q); });
    };
    // Both providers share the handler and the script queue "authorize"; the token paths below do
    // the same with "token".
    server.Get("/o/oauth2/v2/auth", authorize);
    server.Get("/common/oauth2/v2.0/authorize", authorize);
    const auto token = [this, port](const httplib::Request& q, httplib::Response& r) {
      serve("token", port, q, r, [&] { return token_answer(q); });
    };
    server.Post("/token", token);
    server.Post("/common/oauth2/v2.0/token", token);
    server.Get("/api/oauth/desktop-config", [this, port](const httplib::Request& q, httplib::Response& r) {
      serve("desktop_config", port, q, r, [] {
        return Answer::json(
            200, R"({"google_client_id":"fake-google-client","microsoft_client_id":"fake-microsoft-client"})");
      });
    });
    server.Get("/drive/v3/about", [this, port](const httplib::Request& q, httplib::Response& r) {
      serve("about", port, q, r, [&] { return account_answer(q, "google"); });
    });
    server.Get("/v1.0/me", [this, port](const httplib::Request& q, httplib::Response& r) {
      serve("me", port, q, r, [&] { return account_answer(q, "onedrive"); });
    });
    route_ai(server, port);
    files_.route(server, port, hooks());
    server.Post("/fake/script", [this](const httplib::Request& q, httplib::Response& r) { script(q, r); });
    server.Post("/fake/config", [this](const httplib::Request& q, httplib::Response& r) { configure(q, r); });
    server.Post("/fake/revoke", [this](const httplib::Request& q, httplib::Response& r) { revoke(q, r); });
    // The log is in order of arrival, and reading it does not clear it. Bytes that are not UTF-8
    // come out as U+FFFD, where a plain dump() would throw.
    server.Get("/fake/log", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      // Bodies may hold any bytes.
      r.set_content(Json{{"requests", log_}}.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });
    // The code and token counters are not set back, so a token from before the reset is not handed
    // out a second time and stays refused.
    server.Post("/fake/reset", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard lock(mutex_);
      scripts_.clear();
      log_ = Json::array();
      grants_.clear();
      config_ = Json::object();
      live_access_.clear();
      live_refresh_.clear();
      revoked_.clear();
      all_refresh_revoked_ = false;
      // Takes the lock of the file store while holding this one. The reverse order must not occur,
      // or two requests could block each other.
      files_.reset();
      r.set_content("{}", "application/json");
    });
  }

  // Ends the waits in progress, and later ones return at once.
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }

 private:
  // What the file routes need from here. Each function locks mutex_ on its own.
  fake_cloud::Hooks hooks() {
    return {[this](const std::string& route) { return next_script(route); },
            [this](int port, const httplib::Request& q, int status) { record(port, q, status); },
            [this](const std::string& auth) {
              std::lock_guard lock(mutex_);
              // Without the "Bearer " prefix the token is empty, which is not in the live set and
              // so is refused.
              const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
              return live_access_.count(token) > 0 && revoked_.count(token) == 0;
            },
            [this](int delay_ms) { wait(delay_ms); }};
  }

  template <class Default>
  void serve(const std::string& name, int port, const httplib::Request& q, httplib::Response& r, Default fallback) {
    std::optional<Script> scripted = next_script(name);
    // Runs even when a script is queued: a scripted "token" failure still uses up the code, and a
    // scripted "authorize" still issues one. Scripts for the drive file routes differ here.
    Answer answer = fallback();
    if (scripted) {
      // The script's status replaces the route's, and 200 is its default. A script for "authorize"
      // that should still redirect must therefore say 302.
      answer.status = scripted->status;
      if (scripted->body) answer.body = *scripted->body;
      // Swaps code and state for the given query, for example to send the user back with
      // "error=access_denied".
      if (!scripted->redirect_query.empty() && !answer.location.empty())
        answer.location = with_query(q.get_param_value("redirect_uri"), scripted->redirect_query);
    }
    r.status = answer.status;
    if (!answer.location.empty()) r.set_header("Location", answer.location);
    if (scripted)
      for (const auto& [header, value] : scripted->headers) r.set_header(header, value);
    const long drop = scripted ? scripted->drop_after_bytes : -1;
    // Logged on arrival, so that a test sees a request still being held.
    record(port, q, drop >= 0 ? 0 : answer.status);
    if (scripted) wait(scripted->delay_ms);
    // Chunked sending is decided first, so chunk_bytes wins when a script also gives
    // drop_after_bytes.
    if (scripted && scripted->chunk_bytes > 0) {
      send_chunked(r, answer, scripted->chunk_bytes, scripted->chunk_pause_ms);
      return;
    }
    if (drop < 0) {
      r.set_content(answer.body, answer.content_type);
      return;
    }
    // Promise the whole body, send only the first bytes, then hang up.
    const std::string body = answer.body;
    r.set_content_provider(body.size(), answer.content_type,
                           [body, drop](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             // With a body of 20 bytes and a drop of 5, the header promises 20 and
                             // five are sent. Returning false then makes httplib close the
                             // connection.
                             const std::size_t cut = std::min(body.size(), static_cast<std::size_t>(drop));
                             if (offset < cut) sink.write(body.data() + offset, cut - offset);
                             return false;
                           });
  }

  void route_ai(httplib::Server& server, int port) {
    // Builds a handler that gives one fixed answer under a route name. The name is kept as a bare
    // pointer, so it has to be a string literal.
    const auto ai = [this, port](const char* name, Answer answer) {
      return [this, port, name, answer](const httplib::Request& q, httplib::Response& r) {
        serve(name, port, q, r, [&] { return answer; });
      };
    };
    server.Post("/v1/chat/completions",
                ai("openai_chat",
                   Answer::json(200, R"({"choices":[{"message":{"content":"Fake OpenAI answer."}}]})")));
    server.Post("/v1/messages",
                ai("claude_messages", Answer::json(200, R"({"content":[{"text":"Fake Claude answer."}]})")));
    server.Post("/v1/audio/speech", ai("openai_speech", Answer{200, fake_audio(), "audio/mpeg", ""}));
    server.Post(
        "/v1/images/generations",
        ai("openai_image", Answer::json(200, Json{{"data", {{{"b64_json", kFakePngBase64}}}}}.dump())));
    const auto gemini_text =
        ai("gemini",
           Answer::json(200, R"({"candidates":[{"content":{"parts":[{"text":"Fake Gemini answer."}]}}]})"));
    const auto gemini_image = ai(
        "gemini_image",
        Answer::json(
            200, Json{{"candidates",
                       {{{"content",
                          {{"parts",
                            {{{"text", "Here it is."}},
                             {{"inlineData", {{"mimeType", "image/png"}, {"data", kFakePngBase64}}}}}}}}}}}}
                     .dump()));
    // The models share one path pattern, and the model name in it decides. Text and image have
    // separate script queues, so a script for "gemini" does not touch an image request.
    server.Post(R"(/v1beta/models/.+)",
                [gemini_text, gemini_image](const httplib::Request& q, httplib::Response& r) {
                  (q.path.find("image-generation") != std::string::npos ? gemini_image : gemini_text)(q, r);
                });
    server.Get("/fake/audio", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(fake_audio(), "application/octet-stream");
    });
  }

  // The body in pieces of `piece` bytes with a pause before each but the first.
  void send_chunked(httplib::Response& r, const Answer& answer, std::size_t piece, int pause_ms) {
    // A copy, as the provider runs after the handler has returned.
    const std::string body = answer.body;
    r.set_chunked_content_provider(
        answer.content_type, [this, body, piece, pause_ms](std::size_t offset, httplib::DataSink& sink) {
          // Ten bytes in pieces of four go out as 4, 4 and 2. The call at offset 10 pauses once
          // more before it ends the body.
          if (offset > 0) wait(pause_ms);
          if (offset >= body.size()) {
            sink.done();
            return true;
          }
          sink.write(body.data() + offset, std::min(piece, body.size() - offset));
          return true;
        });
  }

  // Adds to a query that is already there: "/cb" becomes "/cb?code=1", and "/cb?a=b" becomes
  // "/cb?a=b&code=1".
  static std::string with_query(const std::string& redirect_uri, const std::string& query) {
    return redirect_uri + (redirect_uri.find('?') == std::string::npos ? "?" : "&") + query;
  }

  // What a code was issued for; it is good once, for these only.
  struct Grant {
    std::string challenge, redirect_uri, client_id;
  };

  // Agrees at once, with no page for the user. It records what the code was asked for, and
  // token_answer() compares later.
  Answer authorize_answer(const httplib::Request& q) {
    const std::string code = "code-" + std::to_string(++codes_);
    {
      std::lock_guard lock(mutex_);
      grants_[code] = {q.get_param_value("code_challenge"), q.get_param_value("redirect_uri"),
                       q.get_param_value("client_id")};
    }
    Answer a;
    a.status = 302;
    a.content_type = "text/plain";
    // The state arrives decoded, so it is encoded again; an '&' or '=' in it would otherwise break
    // the redirect's query.
    a.location = with_query(q.get_param_value("redirect_uri"),
                            "code=" + code + "&state=" + httplib::detail::encode_query_param(q.get_param_value("state")));
    return a;
  }

  // New tokens as the configuration says (expires_in, a refresh token).
  Answer minted(bool with_refresh) {
    std::lock_guard lock(mutex_);
    // One number serves both tokens of a reply. A first sign-in gives fake-access-1 and
    // fake-refresh-1, a refresh after it fake-access-2.
    const std::string n = std::to_string(++tokens_);
    Json reply = Json::object();
    reply["access_token"] = "fake-access-" + n;
    live_access_.insert("fake-access-" + n);
    if (with_refresh && config_.value("refresh_token_in_reply", true)) {
      reply["refresh_token"] = "fake-refresh-" + n;
      live_refresh_.insert("fake-refresh-" + n);
    }
    // Left out of the configuration means 3600, null means no expires_in in the reply, and any
    // other value is passed on. It is not enforced: a token stays live until it is revoked or the
    // state is reset.
    const Json expires = config_.contains("expires_in") ? config_["expires_in"] : Json(3600);
    if (!expires.is_null()) reply["expires_in"] = expires;
    return Answer::json(200, reply.dump());
  }

  Answer token_answer(const httplib::Request& q) {
    const std::string grant = q.get_param_value("grant_type");
    if (grant == "refresh_token") {
      const std::string refresh = q.get_param_value("refresh_token");
      bool refused;
      {
        std::lock_guard lock(mutex_);
        // Refused when empty, revoked by name, or minted here while all_refresh is in force. A
        // token that was not minted here passes unless it was revoked by name.
        refused = refresh.empty() || revoked_.count(refresh) || (all_refresh_revoked_ && live_refresh_.count(refresh));
      }
      if (refused) return Answer::json(400, R"({"error":"invalid_grant"})");
      // No new refresh token comes with this reply, so the client has to keep the one it has.
      return minted(false);
    }
    if (grant != "authorization_code") return Answer::json(400, R"({"error":"unsupported_grant_type"})");
    // The path tells the providers apart; the client secret is checked for Google alone, and there
    // only once one is configured.
    const bool google = q.path == "/token";
    std::string wanted_secret;
    {
      std::lock_guard lock(mutex_);
      wanted_secret = config_.value("google_client_secret", std::string());
    }
    if (google && !wanted_secret.empty() && q.get_param_value("client_secret") != wanted_secret)
      return Answer::json(401, q.has_param("client_secret")
                                   ? R"({"error":"invalid_client","error_description":"Unauthorized"})"
                                   : R"({"error":"invalid_request","error_description":"client_secret is missing."})");
    {
      // Lookup, checks and erase share one lock, so of two requests with the same code one at most
      // succeeds. A failed try leaves the grant in place, and the right verifier still works
      // afterwards.
      std::lock_guard lock(mutex_);
      const auto it = grants_.find(q.get_param_value("code"));
      if (it == grants_.end() || it->second.redirect_uri != q.get_param_value("redirect_uri") ||
          it->second.client_id != q.get_param_value("client_id") ||
          base64url_sha256(q.get_param_value("code_verifier")) != it->second.challenge)
        return Answer::json(400, R"({"error":"invalid_grant"})");
      grants_.erase(it);  // good once
    }
    return minted(true);
  }

  // Drive's "about" and Graph's "me": a live bearer token, else 401.
  Answer account_answer(const httplib::Request& q, const char* provider) {
    const std::string auth = q.get_header_value("Authorization");
    std::lock_guard lock(mutex_);
    const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    if (!live_access_.count(token) || revoked_.count(token))
      return Answer::json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
    const Json accounts = config_.value("accounts", Json::object());
    // An account that is not configured is an empty object with status 200, not an error. Google's
    // data is wrapped in "user", Graph's stands at the top level.
    if (!accounts.contains(provider)) return Answer::json(200, "{}");
    if (std::string(provider) == "google") return Answer::json(200, Json{{"user", accounts[provider]}}.dump());
    return Answer::json(200, accounts[provider].dump());
  }

  void configure(const httplib::Request& q, httplib::Response& r) {
    const Json in = Json::parse(q.body, nullptr, false);
    if (!in.is_object()) {
      r.status = 400;
      return;
    }
    std::lock_guard lock(mutex_);
    // Keys not named keep their value. A null is stored and not treated as a removal, which
    // minted() relies on for expires_in.
    for (const auto& [key, value] : in.items()) config_[key] = value;
    r.set_content("{}", "application/json");
  }

  void revoke(const httplib::Request& q, httplib::Response& r) {
    const Json in = Json::parse(q.body, nullptr, false);
    if (!in.is_object()) {
      r.status = 400;
      return;
    }
    std::lock_guard lock(mutex_);
    // Access and refresh tokens share this set, and the token need not have been seen before.
    if (in.contains("token")) revoked_.insert(in["token"].get<std::string>());
    // Covers the access tokens that exist now; those minted later work. all_refresh is a flag
    // instead, which also hits refresh tokens minted later, until a reset.
    if (in.value("all_access", false))
      for (const auto& t : live_access_) revoked_.insert(t);
    if (in.value("all_refresh", false)) all_refresh_revoked_ = true;
    r.set_content("{}", "application/json");
  }

  void script(const httplib::Request& q, httplib::Response& r) {
    const Json in = Json::parse(q.body, nullptr, false);
    if (!in.is_object() || !in.contains("route")) {
      r.status = 400;
      r.set_content(R"({"error":"route missing"})", "application/json");
      return;
    }
    Script s;
    s.status = in.value("status", 200);
    const Json headers = in.value("headers", Json::object());
    // A header given as a number or other JSON value is written as its text, so 3 becomes "3".
    for (const auto& [name, value] : headers.items())
      s.headers[name] = value.is_string() ? value.get<std::string>() : value.dump();
    // A string is sent as it stands, other JSON is serialized. Without a body the script leaves
    // the route's own in place.
    if (in.contains("body")) s.body = in["body"].is_string() ? in["body"].get<std::string>() : in["body"].dump();
    s.delay_ms = in.value("delay_ms", 0);
    s.drop_after_bytes = in.value("drop_after_bytes", -1L);
    s.redirect_query = in.value("redirect_query", std::string());
    s.chunk_bytes = in.value("chunk_bytes", std::size_t{0});
    s.chunk_pause_ms = in.value("chunk_pause_ms", 0);
    const int times = in.value("times", 1);
    std::lock_guard lock(mutex_);
    // Adds to the end of the route's queue: with times 2 the next two requests get this answer,
    // after those queued earlier.
    for (int i = 0; i < times; ++i) scripts_[in["route"].get<std::string>()].push_back(s);
    r.set_content("{}", "application/json");
  }

  // Takes the oldest script of the route, or none if the queue is empty. Both ports draw from the
  // same queue, and the lock keeps two requests from getting the same entry.
  std::optional<Script> next_script(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& queue = scripts_[name];
    if (queue.empty()) return std::nullopt;
    Script s = queue.front();
    queue.pop_front();
    return s;
  }

  void wait(int delay_ms) {
    std::unique_lock lock(mutex_);
    // The mutex is released while waiting, so other requests and the control routes go on during a
    // delay. A delay of 0 returns at once, and stop() ends a long one early.
    wake_.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return stopping_; });
  }

  void record(int port, const httplib::Request& q, int status) {
    Json headers = Json::object();
    // Headers sent more than once are reduced to one entry, the last.
    for (const auto& [name, value] : q.headers) headers[name] = value;
    std::lock_guard lock(mutex_);
    log_.push_back({{"port", port},
                    {"method", q.method},
                    {"target", q.target},
                    {"headers", headers},
                    {"body", q.body.substr(0, kLoggedBodyBytes)},
                    {"body_bytes", q.body.size()},
                    {"status", status}});
  }

  // Guards the members below except the atomic counters and files_, which has a lock of its own.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Script>> scripts_;
  std::map<std::string, Grant> grants_;
  Json config_ = Json::object();
  // Revoked tokens also stay in their live sets, so a check has to look at both.
  std::set<std::string> live_access_, live_refresh_, revoked_;
  bool all_refresh_revoked_ = false;
  Json log_ = Json::array();
  // Atomic because a code is numbered before the lock is taken.
  std::atomic<int> codes_{0}, tokens_{0};
  fake_cloud::DriveFiles files_;
};

// The browser: GET, then follow 302s while they stay on this computer.
int open_url(std::string url) {
  // Follows at most ten redirects; if the eleventh reply is a redirect too, it gives up with 1.
  for (int hop = 0; hop <= 10; ++hop) {
    const std::size_t scheme_end = url.find("://");
    const std::size_t path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    // Checked on each hop before connecting, so a redirect to another host ends with 2 and no
    // request. The colon belongs to the prefix, so a host name that merely begins with "localhost"
    // does not pass.
    if (url.rfind("http://127.0.0.1:", 0) != 0 && url.rfind("http://localhost:", 0) != 0) {
      std::cerr << "not a loopback address: " << url << "\n";
      return 2;
    }
    const std::string origin = url.substr(0, path_start);
    const std::string target = path_start == std::string::npos ? "/" : url.substr(path_start);
    httplib::Client client(origin);
    client.set_read_timeout(30, 0);
    const auto reply = client.Get(target.c_str());
    if (!reply) {
      std::cerr << "no reply from " << origin << "\n";
      return 1;
    }
    // Any other reply, an error status included, is printed as the result with exit code 0.
    if (reply->status == 302 && reply->has_header("Location")) {
      url = reply->get_header_value("Location");
      continue;
    }
    std::cout << Json{{"status", reply->status}, {"body", reply->body}}.dump() << std::endl;
    return 0;
  }
  std::cerr << "too many redirects\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "open") return open_url(argv[2]);
  if (argc != 1) {
    std::cerr << "usage: velora-fake-cloud [open URL]\n";
    return 2;
  }
  // Declared before the servers and so destroyed after them, as their handlers point into it.
  FakeCloud cloud;
  httplib::Server first, second;
  // Both ports are bound before either is printed, because each server's file routes may redirect
  // to the other one.
  const int port = first.bind_to_any_port("127.0.0.1");
  const int other_port = second.bind_to_any_port("127.0.0.1");
  if (port <= 0 || other_port <= 0) return 1;
  for (httplib::Server* server : {&first, &second}) server->set_payload_max_length(512u << 20);
  cloud.route(first, port);
  cloud.route(second, other_port);
  std::thread a([&] { first.listen_after_bind(); });
  std::thread b([&] { second.listen_after_bind(); });
  // std::endl flushes, so a parent process reading through a pipe gets the ports right away.
  std::cout << Json{{"port", port}, {"other_port", other_port}}.dump() << std::endl;
  std::string ignored;
  // Input is ignored; its end is the signal to stop, which also comes when the parent process goes
  // away.
  while (std::getline(std::cin, ignored)) {
  }
  // Held replies are released first, or stopping would last as long as the longest delay. The loop
  // that follows waits until both servers run, since stop() has no effect on one that has not
  // started yet.
  cloud.stop();
  while (!first.is_running() || !second.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  first.stop();
  second.stop();
  a.join();
  b.join();
  return 0;
}

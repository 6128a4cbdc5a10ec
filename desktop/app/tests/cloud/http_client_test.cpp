// The HTTP client against servers the tests start on this computer: what a
// request carries and a reply gives back, the address rule (checked before
// any connection), redirects and the secrets they must not carry to another
// origin, the body cap, TLS with a test CA, and Retry-After.
#include "cloud/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace quira::app::http {
namespace {

namespace t = quira::testing;
using Kind = HttpError::Kind;

// Runs the HTTP client against real servers on loopback ports and checks both what it returns and
// what reaches the other side. TestServer wraps httplib and records each request as a Seen before
// its handler answers, so a test can also prove that nothing was sent. RawServer writes fixed
// bytes for replies that httplib would not produce. get builds a request, failure_kind sends one
// that must fail, and echo answers with what it received. The servers work on threads of their
// own, so start and shutdown follow a fixed order.
struct Seen {
  std::string method, path, body;
  httplib::Headers headers;
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// An httplib server on host:0 in a thread of its own; every request it
// receives is recorded before its handler answers.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // The caller may pass its own server object, such as an SSLServer, or another loopback address.
  // Once the constructor returns, the port is known and the server accepts requests.
  explicit TestServer(Handler handler, std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                      const std::string& host = "127.0.0.1")
      : server_(std::move(server)), handler_(std::move(handler)) {
    // The lambda keeps a pointer to this object, so the object has to stay where it is while the
    // server runs.
    const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The lock ends before the handler is called. wait_for_release takes the same mutex, so a
        // handler that uses it would deadlock if the lock were still held.
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
      }
      handler_(req, res);
    };
    server_->Get(".*", serve);
    server_->Post(".*", serve);
    server_->Put(".*", serve);
    server_->Patch(".*", serve);
    server_->Delete(".*", serve);
    // Binding happens here and not in the thread, so port_ is set before anyone can ask for it.
    port_ = server_->bind_to_any_port(host);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join would hang.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The order matters: waiting handlers are let go first, then the loop is stopped, then the
  // thread is joined. Without release() the join could wait out the 20 seconds of a hanging
  // handler.
  ~TestServer() {
    release();
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, since server threads may add to the list while a test
  // looks at it.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // For handlers that hang: waits until the server stops.
  void wait_for_release() {
    std::unique_lock lock(mutex_);
    // The predicate covers a release that came before the wait began, as well as spurious
    // wake-ups. The 20 seconds keep a broken test from hanging for good.
    released_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
  }

 private:
  void release() {
    // Setting the flag under the lock means a handler cannot miss the wake-up between checking the
    // flag and going to sleep.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    released_.notify_all();
  }
  std::unique_ptr<httplib::Server> server_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<Seen> seen_;
};

// One connection answered with fixed bytes, whatever the request: for
// replies httplib would not write (our own reason phrase, a cut body).
class RawServer {
 public:
  // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
  // back. Listening starts before the thread does, so a client can connect even if accept has not
  // been called yet.
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      ADD_FAILURE() << "raw server cannot listen";
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve_one(); });
  }
  // The shutdown wakes an accept that is still waiting, so the join does not hang when no client
  // ever came. The descriptor is closed only after the join, while no thread uses it any more.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void serve_one() {
    const int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers. A request body is not waited for, which is
    // enough for the GET requests sent here.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(conn, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (::write(conn, answer_.data(), answer_.size()) < 0) ADD_FAILURE() << "raw server write";
    ::close(conn);
  }
  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Sets nothing but the address; the method stays at the Request default, which the echoed replies
// below show to be GET.
Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

// Takes the request by value, so a test can change its own copy and send it again. Only HttpError
// is caught. If the send succeeds, the failure is already recorded and the returned kind merely
// completes the function.
HttpError::Kind failure_kind(Request request) {
  try {
    send(std::move(request));
  } catch (const HttpError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "the request did not fail";
  return Kind::transport;
}

// Answers "METHOD PATH X-Sent BODY". A missing X-Sent leaves an empty field, which is why some
// expected texts have two blanks in a row, as in "GET /landing  ".
void echo(const httplib::Request& req, httplib::Response& res) {
  res.set_header("X-Reply-Thing", "yes");
  res.set_content(req.method + " " + req.path + " " + req.get_header_value("X-Sent") + " " + req.body, "text/plain");
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
  TestServer server(echo);
  for (const std::string method : {"GET", "POST", "PUT", "PATCH", "DELETE"}) {
    Request r = get(server.url("/path?q=1"));
    r.method = method;
    r.headers = {{"X-Sent", "hello"}};
    if (method != "GET") r.body = "payload of " + method;
    const Reply reply = send(r);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.ok());
    // The path that httplib reports has no query, so "?q=1" does not appear here, while reply.url
    // below still has it.
    EXPECT_EQ(reply.body, method + " /path hello " + r.body);
    EXPECT_EQ(reply.headers.find("x-reply-thing"), "yes");
    EXPECT_EQ(reply.headers.find("X-REPLY-THING"), "yes");
    EXPECT_FALSE(reply.headers.find("X-Absent"));
    EXPECT_EQ(reply.url, r.url);
  }
}

TEST(HttpClient, ReasonPhrasesComeFromOurTable) {
  // Codes without an entry, 599 and even 0, still give a text rather than an empty string.
  const struct {
    int status;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {400, "400 Bad Request"},
               {401, "401 Unauthorized"},
               {418, "418 I'm a teapot"},
               {429, "429 Too Many Requests"},
               {599, "599 <unknown status code>"},
               {0, "0 <unknown status code>"}};
  for (const auto& c : cases) {
    Reply reply;
    reply.status = c.status;
    EXPECT_EQ(reply.status_text(), c.text);
  }
  // Whatever reason the server writes, HTTP/2 writes none.
  RawServer raw("HTTP/1.1 401 Go Away\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno");
  const Reply reply = send(get(raw.url()));
  EXPECT_EQ(reply.status, 401);
  // The server wrote "Go Away", but the reason is looked up from the status code.
  EXPECT_EQ(reply.reason, "Unauthorized");
  EXPECT_EQ(reply.body, "no");
  EXPECT_FALSE(reply.ok());
}

TEST(HttpClient, OnlyHttpsOrHttpToThisComputer) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {{"https://www.googleapis.com/drive/v3/files", true},
               {"HTTPS://Example.org/", true},
               {"http://127.0.0.1:8080/x", true},
               {"http://[::1]:9/x", true},
               {"http://localhost/x", true},
               {"http://LOCALHOST:5/x", true},
               {"http://127.0.0.2/x", false},
               {"http://example.org/x", false},
               {"http://localhost.example.org/x", false},
               {"http://127.0.0.1@example.org/x", false},
               {"http://127.0.0.1.nip.io/x", false},
               {"ftp://127.0.0.1/x", false},
               {"file:///etc/passwd", false},
               {"not a url", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(address_allowed(c.url), c.allowed) << c.url;
}

TEST(HttpClient, PlainHttpToAnotherHostIsRefusedBeforeConnecting) {
  // 127.0.0.2 is this computer too, but not one of the three names: a
  // server there must see nothing.
  TestServer elsewhere(echo, std::make_unique<httplib::Server>(), "127.0.0.2");
  ASSERT_GT(elsewhere.port(), 0);
  Request r = get("http://127.0.0.2:" + std::to_string(elsewhere.port()) + "/x");
  try {
    send(r);
    ADD_FAILURE() << "sent";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), Kind::refused_address);
    // The message names scheme, host and port but not the path "/x".
    EXPECT_EQ(std::string(e.what()), "Address refused (only https, or http on this computer): http://127.0.0.2:" +
                                         std::to_string(elsewhere.port()));
  }
  EXPECT_TRUE(elsewhere.seen().empty());
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void hops(const httplib::Request& req, httplib::Response& res) {
  // "/hop/" is five characters long, so the number starts at index 5.
  const int n = std::stoi(req.path.substr(5));
  if (n == 0)
    res.set_content("landed", "text/plain");
  else
    res.set_redirect("/hop/" + std::to_string(n - 1));
}

TEST(HttpClient, FollowsAtMostFiveRedirects) {
  {
    TestServer server(hops);
    const Reply reply = send(get(server.url("/hop/5")));
    EXPECT_EQ(reply.body, "landed");
    EXPECT_EQ(reply.url, server.url("/hop/0"));
    // /hop/5 down to /hop/0 is six requests: the first one and five redirects.
    EXPECT_EQ(server.seen().size(), 6u);
  }
  {
    TestServer server(hops);
    EXPECT_EQ(failure_kind(get(server.url("/hop/6"))), Kind::too_many_redirects);
    // The requests are /hop/6 down to /hop/1. The answer of /hop/1 is the sixth redirect, so
    // /hop/0 is never asked for.
    EXPECT_EQ(server.seen().size(), 6u) << "the sixth redirect is not followed";
  }
  {
    TestServer server(hops);
    Request r = get(server.url("/hop/3"));
    // With redirects off, the 302 comes back as an ordinary reply, with the Location header as the
    // server wrote it.
    r.redirects = Redirects::none;
    const Reply reply = send(r);
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.headers.find("Location"), "/hop/2");
    EXPECT_EQ(server.seen().size(), 1u);
  }
}

// The address rule holds for each redirect target as well as for the first address, but it fails
// with a kind of its own. A single recorded request shows that the client stopped at the redirect.
TEST(HttpClient, RedirectsOnlyToAllowedAddresses) {
  for (const std::string target : {"http://example.invalid/x", "http://127.0.0.2/x", "ftp://127.0.0.1/x",
                                   "file:///etc/passwd"}) {
    TestServer server([&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
    EXPECT_EQ(failure_kind(get(server.url("/"))), Kind::refused_redirect) << target;
    EXPECT_EQ(server.seen().size(), 1u);
  }
}

TEST(HttpClient, SecretsNeverFollowARedirectToAnotherOrigin) {
  TestServer other(echo);
  TestServer first([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/away") res.set_redirect(other.url("/landing"));
    else if (req.path == "/near") res.set_redirect("/landing");
    else echo(req, res);
  });
  const auto request = [&](const std::string& path) {
    Request r = get(first.url(path));
    r.headers = {{"Authorization", "Bearer secret-token"}, {"Ocp-Apim-Subscription-Key", "key"}, {"X-Sent", "plain"}};
    // Authorization is treated as secret without being listed. Other headers have to be named
    // here, and the lower-case spelling shows that letter case does not matter.
    r.secret_headers = {"ocp-apim-subscription-key"};
    return r;
  };
  send(request("/away"));
  // The next line reads element 0, so the test must stop here if the redirect was not followed.
  ASSERT_EQ(other.seen().size(), 1u);
  const Seen away = other.seen()[0];
  EXPECT_FALSE(away.has("Authorization"));
  EXPECT_FALSE(away.has("Ocp-Apim-Subscription-Key"));
  EXPECT_EQ(away.header("X-Sent"), "plain");

  send(request("/near"));
  // The last request that the first server saw is the landing; the one before it is the
  // redirecting /near.
  const Seen near = first.seen().back();
  EXPECT_EQ(near.path, "/landing");
  EXPECT_EQ(near.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(near.header("Ocp-Apim-Subscription-Key"), "key");
}

TEST(HttpClient, MethodAndBodyAfterARedirect) {
  // 303 turns both POST and PUT into GET. 301 and 302 do so for POST, while PUT keeps its method
  // and body after a 302. 307 and 308 keep both for POST.
  const struct {
    const char* method;
    int status;
    const char* landed;
  } cases[] = {{"POST", 303, "GET /landing  "},       {"PUT", 303, "GET /landing  "},
               {"POST", 302, "GET /landing  "},       {"POST", 301, "GET /landing  "},
               {"POST", 307, "POST /landing  body"},  {"POST", 308, "POST /landing  body"},
               {"PUT", 302, "PUT /landing  body"}};
  for (const auto& c : cases) {
    TestServer server([&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/start") res.set_redirect("/landing", c.status);
      else echo(req, res);
    });
    Request r = get(server.url("/start"));
    r.method = c.method;
    r.body = "body";
    r.headers = {{"Content-Type", "text/plain"}};
    EXPECT_EQ(send(r).body, c.landed) << c.method << " " << c.status;
    const Seen landing = server.seen().back();
    // Content-Type has to go together with the body: it is expected at the landing only when the
    // expected text still contains "body".
    EXPECT_EQ(landing.has("Content-Type"), std::string(c.landed).find("body") != std::string::npos);
  }
}

TEST(HttpClient, ReplyBodyCap) {
  const std::string content(1000, 'x');
  TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    res.status = req.path == "/missing" ? 404 : 200;
    res.set_content(content, "text/plain");
  });
  Request r = get(server.url("/body"));
  r.max_body_bytes = 1000;
  EXPECT_EQ(send(r).body, content);
  // The cap is inclusive: 1000 bytes pass under a cap of 1000, and 999 is the first cap that
  // fails. The result is then an error, not a shortened body.
  r.max_body_bytes = 999;
  try {
    send(r);
    ADD_FAILURE() << "a cut body was returned";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), Kind::too_large);
    EXPECT_EQ(std::string(e.what()), "Reply body larger than 999 bytes");
  }

  // A sink takes a 2xx body under the same cap; other bodies stay in the reply.
  std::string sunk;
  r.max_body_bytes = 1000;
  r.body_sink = [&](std::string_view chunk) { sunk += chunk; };
  const Reply to_sink = send(r);
  EXPECT_EQ(sunk, content);
  EXPECT_TRUE(to_sink.body.empty());
  sunk.clear();
  // The sink is still set, but a 404 body goes into the reply, so an error text does not end up
  // where the wanted content was to go.
  r.url = server.url("/missing");
  EXPECT_EQ(send(r).body, content);
  EXPECT_TRUE(sunk.empty());
  r.url = server.url("/body");
  r.max_body_bytes = 999;
  EXPECT_EQ(failure_kind(r), Kind::too_large);
  r.max_body_bytes = 1000;
  // An exception from the sink must come out of send unchanged, not turned into an HttpError. The
  // inner catch checks the text and throws again, so that EXPECT_THROW can check the type.
  r.body_sink = [](std::string_view) { throw std::runtime_error("disk full"); };
  EXPECT_THROW(
      {
        try {
          send(r);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "disk full");
          throw;
        }
      },
      std::runtime_error);
}

TEST(HttpClient, ACutBodyIsAFailure) {
  // The header promises 100 bytes, but only the 11 of "only a part" arrive before the connection
  // closes.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
  EXPECT_EQ(failure_kind(get(raw.url())), Kind::transport);
}

TEST(HttpClient, FormsKeepFieldOrder) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "authorization_code"},
      {"redirect_uri", "http://127.0.0.1:38473/callback"},
      {"client_id", "id with space+plus&amp"},
      {"a", "é"}};
  // Fields keep their given order, so client_id stays ahead of a. A blank becomes %20 rather than
  // "+", a real "+" becomes %2B, and é is encoded as its two UTF-8 bytes.
  const std::string expected =
      "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A38473%2Fcallback"
      "&client_id=id%20with%20space%2Bplus%26amp&a=%C3%A9";
  EXPECT_EQ(form_encode(fields), expected);
  TestServer server(echo);
  Request r = get(server.url("/token"));
  r.method = "POST";
  r.headers = {{"Content-Type", std::string(kFormContentType)}};
  r.body = form_encode(fields);
  send(r);
  EXPECT_EQ(server.seen()[0].body, expected);
  EXPECT_EQ(server.seen()[0].header("Content-Type"), kFormContentType);
}

TEST(HttpClient, HeadersThatWouldSplitTheRequestAreRefused) {
  TestServer server(echo);
  Request r = get(server.url("/"));
  // A line break inside the value would start a second header, so the request has to fail before
  // anything is sent.
  r.headers = {{"X-Sent", "a\r\nX-Injected: 1"}};
  EXPECT_EQ(failure_kind(r), Kind::transport);
  EXPECT_TRUE(server.seen().empty());
}

TEST(HttpClient, TotalTimeOut) {
  // The handler needs the server that is only constructed with it, so it goes through a pointer
  // that is filled in before the first request.
  TestServer* self = nullptr;
  TestServer server([&](const httplib::Request&, httplib::Response& res) {
    self->wait_for_release();
    res.set_content("late", "text/plain");
  });
  self = &server;
  Request r = get(server.url("/slow"));
  // The handler holds its answer for up to 20 seconds, so the 200 milliseconds run out first. The
  // server's destructor then lets the handler go.
  r.total_timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(failure_kind(r), Kind::timed_out);
}

TEST(HttpClient, NoServerIsATransportFailure) {
  int port = 0;
  {
    // The server lives only in this block. Its destructor closes the port, so the number belongs
    // to a listener that has just gone.
    TestServer gone(echo);
    port = gone.port();
  }
  try {
    send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    ADD_FAILURE() << "no failure";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), Kind::transport);
    EXPECT_NE(std::string(e.what()).find("127.0.0.1"), std::string::npos) << e.what();
  }
}

// A CA and a server certificate for 127.0.0.1 made by openssl in the test.
struct TestPki {
  t::TempDir dir;
  std::filesystem::path ca, other_ca, cert, key;
  // Makes two separate CAs and one server certificate signed by the first. Both the CA and the
  // signing request have to exist before the last command combines them.
  TestPki() {
    ca = dir.file("ca.pem");
    other_ca = dir.file("other-ca.pem");
    cert = dir.file("server.pem");
    key = dir.file("server.key");
    const std::string d = dir.path().string();
    // -nodes leaves the keys without a passphrase, so the server can load its key unattended.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    for (const std::string name : {"ca", "other-ca"})
      run("openssl req -x509 " + ec + " -days 2 -subj '/CN=Test " + name + "' -keyout '" + d + "/" + name +
          ".key' -out '" + d + "/" + name + ".pem'");
    run("openssl req " + ec + " -subj /CN=127.0.0.1 -keyout '" + key.string() + "' -out '" + d + "/server.csr'");
    // The client connects to an IP address, so the certificate has to carry that address as a
    // subject alternative name.
    t::write_file(dir.file("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
    run("openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + ca.string() + "' -CAkey '" + d +
        "/ca.key' -CAcreateserial -extfile '" + d + "/ext.cnf' -out '" + cert.string() + "'");
  }
  static void run(const std::string& command) {
    // openssl writes its errors to stderr; joining the two streams puts them in the failure
    // message.
    const auto result = t::run_command(command + " 2>&1");
    EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
  }
};

TEST(HttpClient, TlsIsVerifiedAgainstTheGivenCa) {
  ASSERT_TRUE(t::require_program("openssl"));
  TestPki pki;
  auto tls = std::make_unique<httplib::SSLServer>(pki.cert.c_str(), pki.key.c_str());
  ASSERT_TRUE(tls->is_valid());
  TestServer server(echo, std::move(tls));
  Request r = get(server.url("/secure", "https"));
  r.ca_file = pki.ca;
  EXPECT_EQ(send(r).body, "GET /secure  ");
  r.ca_file = pki.other_ca;
  EXPECT_EQ(failure_kind(r), Kind::transport);
  r.ca_file.clear();  // the system's store knows no test CA
  EXPECT_EQ(failure_kind(r), Kind::transport);
  // Only the first request reached the handler. The other two ended in the TLS handshake, before
  // any header was sent.
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST(HttpClient, RetryAfterInSecondsOrAsADate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  // Dates are measured against now, 08:49:37, so 08:50:07 gives 30 and a date already past gives 0
  // instead of a negative wait. The three HTTP date forms are covered. Negative, fractional and
  // overflowing numbers give no value. The year 19194 only works if the difference is taken in
  // whole seconds.
  const struct {
    const char* value;
    std::optional<long long> seconds;
  } cases[] = {{"120", 120},
               {" 7 ", 7},
               {"0", 0},
               {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
               {"Sunday, 06-Nov-94 08:50:37 GMT", 60},
               {"Sun Nov  6 08:49:47 1994", 10},
               {"Sun, 06 Nov 1994 08:00:00 GMT", 0},
               {"Sun, 06 Nov 19194 08:49:37 GMT", 543563686177 - 784111777},  // past the clock's nanoseconds
               {"-5", std::nullopt},
               {"1.5", std::nullopt},
               {"soon", std::nullopt},
               {"", std::nullopt},
               {"99999999999999999999999", std::nullopt}};
  for (const auto& c : cases) {
    const auto wait = parse_retry_after(c.value, now);
    // Both sides must agree on whether there is a value before either is dereferenced; the check
    // below then skips the cases where both are empty.
    ASSERT_EQ(wait.has_value(), c.seconds.has_value()) << c.value;
    if (wait) {
      EXPECT_EQ(wait->count(), *c.seconds) << c.value;
    }
  }
}

}  // namespace
}  // namespace quira::app::http

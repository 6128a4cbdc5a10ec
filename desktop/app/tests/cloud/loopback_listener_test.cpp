// The redirect listener over real sockets: the decision table of requests
// the browser may bring, the pages byte for byte, idle speculative
// connections that must not hold the redirect up, the read cap, the
// connection cap, both loopback addresses, and the deadlines (injected
// short ones).
#include "cloud/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace quira::app::cloud_oauth {
namespace {

// The state passed to the listener of each RunningListener, so a redirect is accepted in these
// tests only when its state parameter is exactly S.
constexpr const char* kState = "S";
// Plain text to the listener here: the tests bind a port the system picks, so 38473 is not the
// port being served. It shows up again in the hint for redirect_uri_mismatch.
constexpr const char* kRedirect = "http://127.0.0.1:38473/callback";
// Long enough never to end a test that works; the test ends the listener.
constexpr ListenerTimes kPatient{std::chrono::seconds(30), std::chrono::seconds(60)};

// Runs one listener on its own thread and holds the future of its single result. The destructor
// joins that thread, so a test has to bring the listener to an end, by a deciding request or a
// short deadline; otherwise the join lasts until the 30 s of kPatient are over.
class RunningListener {
 public:
  // The first of the two times limits the whole wait, the second the reading of one request. Port
  // 0 lets the system choose a free port, so tests do not collide on a fixed one.
  explicit RunningListener(ListenerTimes times = kPatient, bool localhost = false)
      : listener_(localhost ? LoopbackListener::bind_localhost() : LoopbackListener::bind_ipv4(0)) {
    // The port and the socket count have to be read before the thread starts, because the listener
    // is moved into it and listener_ is left moved-from.
    port_ = listener_.port();
    addresses_ = listener_.sockets().size();
    std::promise<CallbackResult> sender;
    result_ = sender.get_future();
    // The lambda owns the promise and the listener, and it must be mutable because it moves both
    // out of its captures. kState and kRedirect are constants and need no capture.
    thread_ = std::thread([sender = std::move(sender), listener = std::move(listener_), times]() mutable {
      start_loopback_listener(std::move(sender), kState, kRedirect, std::move(listener), times);
    });
  }
  ~RunningListener() { thread_.join(); }
  std::uint16_t port() const { return port_; }
  std::size_t addresses() const { return addresses_; }
  // Waits for the one result (generously: a working listener answers at once).
  CallbackResult result() {
    // A timeout is only recorded as a failure; get() then still blocks until a result comes. Call
    // this once: get() gives up the future's state, so neither a second call nor decided() may
    // follow it.
    EXPECT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result_.get();
  }
  // A wait of zero seconds polls the future without blocking and without consuming the result.
  bool decided() { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
  // Lets a test wait for the listener's end early. An empty thread takes the place of the joined
  // one, since the destructor joins again and joining a thread that is not joinable throws.
  void join() { thread_.join(); thread_ = std::thread([] {}); }

 private:
  LoopbackListener listener_;
  std::uint16_t port_ = 0;
  std::size_t addresses_ = 0;
  std::future<CallbackResult> result_;
  std::thread thread_;
};

// Returns a connected socket the caller must close, or -1 when the connection fails. Tests use the
// -1 as proof that nothing listens on the port any more.
int connect_to(std::uint16_t port, bool ipv6 = false) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  // Limits each recv to 10 s, so a listener that never answers makes a test fail instead of
  // hanging it.
  timeval ten{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &ten, sizeof ten);
  int rc;
  if (ipv6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // INADDR_LOOPBACK is in host byte order and needs htonl, while in6addr_loopback above is
    // already in network order.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A fatal assertion needs a function returning void, and it leaves only this helper, not the
// calling test. MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE
// that would kill the test program.
void send_all(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Collects bytes until the peer closes or recv fails or times out, which works because the answers
// end with the connection. It also closes fd, so the caller must not close it again.
std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string get(std::uint16_t port, const std::string& target, bool ipv6 = false) {
  const int fd = connect_to(port, ipv6);
  EXPECT_GE(fd, 0);
  if (fd < 0) return "";
  send_all(fd, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n");
  return read_to_end(fd);
}

// The expected answers come from the same functions that the listener's pages are checked against;
// PagesByteForByte pins their exact bytes, so the other tests need not repeat them.
std::string success_answer() { return format_http_response(oauth_html(true, "")); }
std::string failure_answer(const std::string& message) { return format_http_response(oauth_html(false, message)); }

// Folds both outcomes into one string, so a table row can hold either "abc" or "(error) ..." and a
// mismatch prints readably.
std::string code_of(const CallbackResult& r) {
  return std::holds_alternative<OAuthCallback>(r) ? std::get<OAuthCallback>(r).code : "(error) " + std::get<1>(r);
}

TEST(LoopbackListener, PagesByteForByte) {
  EXPECT_EQ(oauth_html(true, "ignored"),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velora</title></head>\n"
            "<body style=\"font-family:system-ui;text-align:center;padding:48px\">\n"
            "<h2>Signed in successfully</h2><p>You can close this tab and return to Velora.</p>\n"
            "</body></html>");
  // The message is escaped for <, >, & and the double quote, while the apostrophe and the line
  // break pass unchanged; white-space:pre-wrap makes the break visible.
  EXPECT_EQ(oauth_html(false, "a<b>&\"c'\nd"),
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velora</title></head>\n"
            "<body style=\"font-family:system-ui;text-align:center;padding:48px;max-width:640px;margin:0 auto\">\n"
            "<h2>Sign-in failed</h2><p style=\"text-align:left;white-space:pre-wrap;font-size:14px\">"
            "a&lt;b&gt;&amp;&quot;c'\nd</p>\n"
            "<p style=\"font-size:13px;color:#666\">Close this tab and try again in Velora.</p>\n"
            "</body></html>");
  // Content-Length counts bytes, not characters: é is one character but two bytes in UTF-8, hence
  // 2.
  EXPECT_EQ(format_http_response("é"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\né");
  EXPECT_EQ(kNotFoundResponse, "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
}

TEST(LoopbackListener, DecisionTable) {
  const std::string mismatch_hint =
      "\n\nAdd this exact redirect URI in Google Cloud Console → APIs & Services → Credentials → your OAuth client "
      "→ Authorized redirect URIs:\nhttp://127.0.0.1:38473/callback";
  // On a wrong state the browser and the application get different texts: the page shows this one,
  // the result carries the one below.
  const std::string expired = "Sign-in session expired or was interrupted. Close this tab and try again in Velora.";
  const std::string tampered = "OAuth state mismatch — sign-in was interrupted or tampered with. Try again.";
  // The path is not examined; the query alone decides. A repeated code takes the last value, +
  // becomes a space, a piece splits at its first =, and a malformed escape stays as written, so
  // %C3%A9%zz%4 gives é%zz%4. A second ? ends the query, which keeps state at S. An error wins
  // over a valid code and needs no state. Error and description are joined by a space, so a
  // missing description leaves a trailing one.
  const struct {
    std::string target;
    std::string answer;              // "" for the 404
    std::optional<std::string> got;  // none: ignored, the listener goes on
  } cases[] = {
      {"/favicon.ico", "", std::nullopt},
      {"/callback?state=S", "", std::nullopt},
      {"/anything?code=abc&state=S", success_answer(), "abc"},
      {"/callback?code=a%2Fb&state=S", success_answer(), "a/b"},
      {"/callback?code=a+b&state=S", success_answer(), "a b"},
      {"/callback?code=1&code=2&state=S", success_answer(), "2"},
      {"/callback?junk&code=b=c&state=S", success_answer(), "b=c"},
      {"/callback?code=%C3%A9%zz%4&state=S", success_answer(), "é%zz%4"},
      {"/callback?code=abc&state=S?state=T", success_answer(), "abc"},
      {"/callback?error=access_denied", failure_answer("Sign-in failed: access_denied "),
       "(error) OAuth error: access_denied "},
      {"/callback?error=redirect_uri_mismatch&error_description=Bad+URI",
       failure_answer("Sign-in failed: redirect_uri_mismatch Bad URI" + mismatch_hint),
       "(error) OAuth error: redirect_uri_mismatch Bad URI" + mismatch_hint},
      {"/callback?code=abc&state=S&error=e", failure_answer("Sign-in failed: e "), "(error) OAuth error: e "},
      {"/callback?error=x&error_description=%3Cb%3E%26%22", failure_answer("Sign-in failed: x <b>&\""),
       "(error) OAuth error: x <b>&\""},
      {"/callback?code=abc", failure_answer("OAuth callback missing state parameter."),
       "(error) OAuth callback missing state parameter."},
      {"/callback?code=abc&state=T", failure_answer(expired), "(error) " + tampered},
      {"/callback?code=abc&state=SS", failure_answer(expired), "(error) " + tampered},
      {"/callback?code=abc&state=", failure_answer(expired), "(error) " + tampered},
  };
  for (const auto& c : cases) {
    // A new listener for each row, because a row that decides ends its listener.
    RunningListener listener;
    const std::string answer = get(listener.port(), c.target);
    EXPECT_EQ(answer, c.answer.empty() ? std::string(kNotFoundResponse) : c.answer) << c.target;
    if (c.got) {
      EXPECT_EQ(code_of(listener.result()), *c.got) << c.target;
      // The result can be ready before the sockets are closed; only after the join is a refused
      // connection certain to be meaningful.
      listener.join();
      EXPECT_LT(connect_to(listener.port()), 0) << c.target << ": a later request is no longer served";
    } else {
      // The second request shows that the ignored one did not end the wait, and it also ends the
      // listener so that the destructor's join returns.
      EXPECT_EQ(get(listener.port(), "/callback?code=later&state=S"), success_answer());
      EXPECT_EQ(code_of(listener.result()), "later") << c.target << ": the listener went on waiting";
    }
  }
}

TEST(LoopbackListener, AConnectionClosedEmptyGetsA404AndTheListenerWaitsOn) {
  RunningListener listener;
  // Only the sending side is shut down below: the listener sees the end of input without a
  // request, while this side can still read the answer.
  const int fd = connect_to(listener.port());
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), kNotFoundResponse);
  EXPECT_FALSE(listener.decided());
  EXPECT_EQ(get(listener.port(), "/callback?code=c&state=S"), success_answer());
  EXPECT_EQ(code_of(listener.result()), "c");
}

TEST(LoopbackListener, AnIdleConnectionDoesNotHoldTheRedirectUp) {
  // The idle connection's own read deadline is 60 s: had it been served
  // first, the code would wait that long.
  RunningListener listener;
  // Connected before the redirect, so a listener that served connections strictly in turn would
  // get stuck on this one.
  const int idle = connect_to(listener.port());
  EXPECT_EQ(get(listener.port(), "/callback?code=fast&state=S"), success_answer());
  EXPECT_EQ(code_of(listener.result()), "fast");
  listener.join();
  EXPECT_EQ(read_to_end(idle), "") << "closed, unanswered, when the listener ends";
}

TEST(LoopbackListener, WhatArrivedBeforeTheReadDeadlineIsUsed) {
  RunningListener listener({std::chrono::seconds(30), std::chrono::milliseconds(100)});
  const int fd = connect_to(listener.port());
  // The blank line that ends the headers is missing, so the request never completes. After 100 ms
  // the listener has to decide on what it has, and the request line already holds the code and
  // state.
  send_all(fd, "GET /callback?code=partial&state=S HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(read_to_end(fd), success_answer());
  EXPECT_EQ(code_of(listener.result()), "partial");
}

TEST(LoopbackListener, ReadingStopsPastTheRequestCap) {
  EXPECT_EQ(kMaxRequestBytes, 65535u);
  RunningListener listener;
  const int fd = connect_to(listener.port());
  // No blank line ever comes; the read deadline is 60 s away.
  send_all(fd, "GET /callback?code=big&state=S HTTP/1.1\r\nX-Filler: " + std::string(70'000, 'a'));
  // The 70,000 filler bytes exceed the cap of 65,535, so reading ends there. Only the result is
  // checked: closing a socket with unread input can reset the connection and lose the page.
  EXPECT_EQ(code_of(listener.result()), "big");
  ::close(fd);
}

TEST(LoopbackListener, PastSixteenConnectionsTheOldestIdleOneIsClosed) {
  EXPECT_EQ(kMaxOpenConnections, 16u);
  RunningListener listener;
  std::vector<int> fds;
  // The <= opens 17 connections, one more than the cap.
  for (std::size_t i = 0; i <= kMaxOpenConnections; ++i) fds.push_back(connect_to(listener.port()));
  char byte;
  // This recv blocks until the close arrives, so the listener has dealt with the overflow before
  // the other connections are examined.
  EXPECT_EQ(::recv(fds[0], &byte, 1, 0), 0) << "the oldest was closed";
  for (std::size_t i = 1; i < fds.size(); ++i) {
    // MSG_DONTWAIT returns at once: -1 with EAGAIN means open with nothing to read, whereas a
    // closed connection would give 0.
    EXPECT_EQ(::recv(fds[i], &byte, 1, MSG_DONTWAIT), -1) << i;
    EXPECT_EQ(errno, EAGAIN) << i << " is still open";
  }
  send_all(fds[5], "GET /callback?code=kept&state=S HTTP/1.1\r\n\r\n");
  EXPECT_EQ(read_to_end(fds[5]), success_answer());
  EXPECT_EQ(code_of(listener.result()), "kept");
  // Number 5 is skipped because read_to_end already closed it, and its descriptor number could by
  // now belong to something else.
  for (std::size_t i = 0; i < fds.size(); ++i)
    if (i != 5) ::close(fds[i]);
}

TEST(LoopbackListener, TheDeadlineEndsTheListener) {
  // With a read limit of 60 s, only the 200 ms deadline can end this listener within the 10 s that
  // result() allows.
  RunningListener listener({std::chrono::milliseconds(200), std::chrono::seconds(60)});
  const int idle = connect_to(listener.port());
  EXPECT_EQ(code_of(listener.result()), "(error) OAuth timed out. Complete sign-in in your browser within 5 minutes.");
  listener.join();
  EXPECT_EQ(read_to_end(idle), "");
  EXPECT_LT(connect_to(listener.port()), 0) << "the port is free again";
  // The message names 5 minutes whatever times are injected, so the real deadline has to stay at
  // 300 s for the text to be true.
  EXPECT_EQ(kListenerDeadline, std::chrono::seconds(300));
  EXPECT_EQ(kRequestReadTimeout, std::chrono::seconds(15));
}

TEST(LoopbackListener, LocalhostIsServedOnBothLoopbackAddresses) {
  RunningListener listener(kPatient, true);
  // Both requests below go over ::1, to the same port number that the listener reports for its two
  // sockets.
  ASSERT_EQ(listener.addresses(), 2u) << "this machine has no ::1 to bind";
  EXPECT_EQ(get(listener.port(), "/favicon.ico", true), kNotFoundResponse);
  EXPECT_EQ(get(listener.port(), "/callback?code=v6&state=S", true), success_answer());
  EXPECT_EQ(code_of(listener.result()), "v6");
}

TEST(LoopbackListener, ABusyPortIsRefused) {
  LoopbackListener first = LoopbackListener::bind_ipv4(0);
  try {
    // The first listener still holds the port, so this bind must throw, and the exception has to
    // carry the system's error number.
    LoopbackListener::bind_ipv4(first.port());
    ADD_FAILURE() << "bound twice";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EADDRINUSE);
  }
}

}  // namespace
}  // namespace quira::app::cloud_oauth

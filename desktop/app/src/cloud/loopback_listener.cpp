/*
 * Runs a single-threaded, poll-driven server on loopback sockets until a browser request, a
 * cancel, a failure or the deadline yields a result. The serving loop polls listeners, open
 * connections and the cancel descriptor together, accepts and reads without blocking, and passes a
 * finished request's bytes to handle_request, which touches no socket and returns the answer with
 * a possible result. The first result ends the loop; the thread body then closes the listening
 * sockets before it fulfils the promise. The list of connections belongs to the serving thread,
 * while ListenerCancel is meant to be touched from another one.
 */
#include "cloud/loopback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "cloud/url_coding.h"
#include "pdf/text_string.h"

namespace quira::app::cloud_oauth {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;

// Call it straight after the failing call, since a later library call may overwrite errno.
[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::system_category(), what); }

std::string errno_text(int error) { return std::system_category().message(error); }

// The caller must close the returned descriptor. It is non-blocking because accept_waiting accepts
// until the kernel reports nothing waiting; on a blocking socket that last accept would hang the
// whole loop.
int listening_socket(int family, const sockaddr* address, socklen_t length) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw_errno("socket");
  const int one = 1;
  // A port left in TIME_WAIT by the last sign-in's connections stays usable;
  // a port another program listens on is still refused.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, address, length) != 0 || ::listen(fd, 64) != 0) {
    // Saved first, because close may change errno and hide why bind or listen failed.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::system_category(), "bind");
  }
  return fd;
}

// Port 0 lets the system choose; LoopbackListener::port reads the choice back.
int bind_v4(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return listening_socket(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

int bind_v6(std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  return listening_socket(AF_INET6, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// --- one request -------------------------------------------------------------

std::string escape_html(std::string_view text) {
  // Works character by character, so an ampersand it writes is not escaped again. Single quotes
  // pass unchanged: the result suits element text, not a single-quoted attribute.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Takes the second word of the first line: "GET /cb?code=x HTTP/1.1" gives "/cb?code=x". With
// fewer than two words the target is empty, has no parameters and ends as a 404.
std::string request_target(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !space(line[i])) ++i;
    if (word == 1) return std::string(line.substr(start, i - start));
  }
  return {};
}

// Splits before decoding, so a percent-encoded "&" or "=" inside a value does not cut it. A piece
// without "=" is skipped and a repeated name keeps its last value: "?a=1&b&a=2" gives just a =
// "2". A second "?" ends the query.
std::map<std::string, std::string> query_parameters(std::string_view target) {
  std::map<std::string, std::string> params;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return params;
  std::string_view query = target.substr(mark + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) params[url_decode(piece.substr(0, eq))] = url_decode(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// Not to tell a guesser, by the time an answer takes, how much was right.
bool same_state(std::string_view given, std::string_view expected) {
  // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both sides.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

CallbackDecision failure(const std::string& page_message, std::string result) {
  return {format_http_response(oauth_html(false, page_message)), CallbackResult(std::move(result))};
}

// --- the serving loop --------------------------------------------------------

struct Connection {
  // Set to -1 once answered, which makes serve drop the entry.
  int fd;
  // Fixed when the connection is accepted; later bytes do not extend it.
  Clock::time_point read_until;
  std::string bytes;
  bool complete = false;
};

void answer_and_close(Connection& c, std::string_view expected_state, std::string_view redirect_uri,
                      std::optional<CallbackResult>& result) {
  // MSG_NOSIGNAL below matters: if the browser has already gone, the send would otherwise raise
  // SIGPIPE, which by default ends the process.
  CallbackDecision decision = handle_request(c.bytes, expected_state, redirect_uri);
  // The answer is a page of a few hundred bytes to a fresh local socket: it
  // fits the send buffer, so a single non-blocking send does it.
  ::send(c.fd, decision.answer.data(), decision.answer.size(), MSG_NOSIGNAL);
  ::close(c.fd);
  c.fd = -1;
  if (decision.result && !result) result = std::move(decision.result);
}

// Reads what has come; the request is complete at the blank line, at the
// peer's end, or past the cap. A reset counts as the peer's end (a browser
// dropping a speculative connection must not end the sign-in); any other
// read failure is returned as its text.
std::optional<std::string> read_available(Connection& c) {
  char buffer[kReadChunk];
  while (!c.complete) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.bytes.append(buffer, static_cast<std::size_t>(n));
      // The whole buffer is searched because the blank line may straddle two reads. As a read adds
      // up to 4096 bytes, a request can reach 65'535 + 4096 = 69'631 bytes before reading stops.
      if (c.bytes.find("\r\n\r\n") != std::string::npos || c.bytes.size() > kMaxRequestBytes) c.complete = true;
    } else if (n == 0) {
      c.complete = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return std::nullopt;
    } else if (errno == ECONNRESET) {
      c.complete = true;
    } else {
      return errno_text(errno);
    }
  }
  return std::nullopt;
}

// Past the cap the oldest connection that sent nothing goes, else the oldest.
void make_room(std::vector<Connection>& open) {
  // Runs before the new connection is added, so with 16 open one goes and the count returns to 16.
  // New entries are appended, so the first match is the oldest.
  if (open.size() < kMaxOpenConnections) return;
  auto victim = std::find_if(open.begin(), open.end(), [](const Connection& c) { return c.bytes.empty(); });
  if (victim == open.end()) victim = open.begin();
  ::close(victim->fd);
  open.erase(victim);
}

// Accepts every waiting connection; an error text for a failure other than
// "nothing waiting" (or a connection that went before we took it).
std::optional<std::string> accept_waiting(int listener, std::vector<Connection>& open,
                                          std::chrono::milliseconds read_timeout) {
  while (true) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      make_room(open);
      open.push_back({fd, Clock::now() + read_timeout, {}});
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    return errno_text(errno);
  }
}

// Milliseconds to the nearest deadline. The cast drops fractions, so 1 is added: 250.6 ms left
// gives 251, where 250 would wake the loop too early. The lower clamp is needed because poll takes
// a negative time as endless; a deadline already past gives 0.
int poll_timeout(Clock::time_point deadline, const std::vector<Connection>& open) {
  Clock::time_point next = deadline;
  for (const Connection& c : open) next = std::min(next, c.read_until);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000));
}

// The loop ends only with a result set, which start_loopback_listener relies on when it
// dereferences the optional.
std::optional<CallbackResult> serve(const LoopbackListener& listener, std::string_view expected_state,
                                    std::string_view redirect_uri, ListenerTimes times, const ListenerCancel* cancel) {
  const Clock::time_point deadline = Clock::now() + times.deadline;
  std::vector<Connection> open;
  std::optional<CallbackResult> result;
  const auto close_all = [&] {
    for (Connection& c : open) ::close(c.fd);
    open.clear();
  };
  while (!result) {
    if (Clock::now() >= deadline) {
      // The 5 minutes match the default kListenerDeadline of 300'000 ms, so the two change
      // together.
      result = std::string("OAuth timed out. Complete sign-in in your browser within 5 minutes.");
      break;
    }
    // Rebuilt each round as connections come and go. The order counts: listeners first, so that
    // index i below matches sockets(), and the cancel descriptor last, where back() finds it.
    std::vector<pollfd> fds;
    for (const int fd : listener.sockets()) fds.push_back({fd, POLLIN, 0});
    for (const Connection& c : open) fds.push_back({c.fd, POLLIN, 0});
    if (cancel) fds.push_back({cancel->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), poll_timeout(deadline, open)) < 0 && errno != EINTR) {
      result = errno_text(errno);
      break;
    }
    // Checked before the sockets, so a cancel wins over a request that arrives in the same round.
    if (cancel && (fds.back().revents & POLLIN)) {
      result = cancel->text();
      break;
    }
    for (std::size_t i = 0; i < listener.sockets().size() && !result; ++i)
      if (fds[i].revents & POLLIN)
        if (auto error = accept_waiting(fds[i].fd, open, times.read_timeout)) result = std::move(error);
    const Clock::time_point now = Clock::now();
    // Tries the connections without consulting revents: accept_waiting may have added or erased
    // entries, so positions in fds need not match open any more. A read with nothing waiting
    // simply returns.
    for (Connection& c : open) {
      if (result) break;
      if (auto error = read_available(c)) result = std::move(error);
      // A connection that sent nothing in its time has no code or error, so it gets the 404 and
      // the wait goes on.
      if (!c.complete && now >= c.read_until) c.complete = true;  // use what has arrived
      if (c.complete && !result) answer_and_close(c, expected_state, redirect_uri, result);
    }
    // Done after the loop, since erasing inside it would invalidate its iterators.
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
  }
  close_all();
  return result;
}

}  // namespace

// --- sockets -----------------------------------------------------------------

LoopbackListener LoopbackListener::bind_ipv4(std::uint16_t port) {
  LoopbackListener l;
  l.fds_.push_back(bind_v4(port));
  return l;
}

LoopbackListener LoopbackListener::bind_localhost() {
  LoopbackListener l = bind_ipv4(0);
  try {
    l.fds_.push_back(bind_v6(l.port()));
  } catch (const std::system_error&) {
    // No IPv6 loopback here, or the port is taken there: IPv4 alone.
  }
  return l;
}

// Clearing the source matters: a descriptor held by both objects would be closed twice, and the
// second close could hit an unrelated file given the same number.
LoopbackListener::LoopbackListener(LoopbackListener&& other) noexcept : fds_(std::move(other.fds_)) {
  other.fds_.clear();
}

LoopbackListener& LoopbackListener::operator=(LoopbackListener&& other) noexcept {
  if (this != &other) {
    // Its own sockets must go first, or their descriptors would be lost and stay open.
    close();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  for (const int fd : fds_) ::close(fd);
  fds_.clear();
}

std::uint16_t LoopbackListener::port() const {
  // An IPv4 structure is enough because the first socket is the one from bind_ipv4; a ::1 socket
  // comes after it and shares its port.
  sockaddr_in a{};
  socklen_t length = sizeof a;
  if (fds_.empty() || ::getsockname(fds_.front(), reinterpret_cast<sockaddr*>(&a), &length) != 0)
    throw_errno("getsockname");
  return ntohs(a.sin_port);
}

// --- the thread and one request ---------------------------------------------

ListenerCancel::ListenerCancel() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw_errno("eventfd");
}

ListenerCancel::~ListenerCancel() { ::close(fd_); }

// The text is stored before the eventfd is written, so a loop that wakes finds it. The serving
// loop does not read the counter back, so it stays readable and a cancel made before polling
// starts still counts.
void ListenerCancel::cancel(std::string text) {
  {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  const std::uint64_t one = 1;
  if (::write(fd_, &one, sizeof one) < 0) {
    // The counter is full only after 2^64 - 1 cancels: it is readable anyway.
  }
}

std::string ListenerCancel::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void start_loopback_listener(std::promise<CallbackResult> sender, std::string expected_state,
                             std::string redirect_uri, LoopbackListener listener, ListenerTimes times,
                             std::shared_ptr<ListenerCancel> cancel) {
  std::optional<CallbackResult> result = serve(listener, expected_state, redirect_uri, times, cancel.get());
  // Closed before the result is sent, so that the port is no longer listened on when the waiter
  // wakes.
  listener.close();
  try {
    sender.set_value(std::move(*result));
  } catch (const std::future_error&) {
    // Nobody waits any more.
  }
}

CallbackDecision handle_request(std::string_view request, std::string_view expected_state,
                                std::string_view redirect_uri) {
  const auto params = query_parameters(request_target(utf8_lossy(request)));
  // A null pointer tells a missing parameter from one sent empty. The pointers refer into params
  // and are good while it lives.
  const auto value = [&](const char* name) -> const std::string* {
    const auto it = params.find(name);
    return it == params.end() ? nullptr : &it->second;
  };
  if (const std::string* error = value("error")) {
    const std::string* description = value("error_description");
    std::string hint;
    if (*error == "redirect_uri_mismatch")
      hint = "\n\nAdd this exact redirect URI in Google Cloud Console \u2192 APIs & Services \u2192 Credentials "
             "\u2192 your OAuth client \u2192 Authorized redirect URIs:\n" +
             std::string(redirect_uri);
    const std::string detail = fmt::format("{} {}{}", *error, description ? *description : "", hint);
    return failure("Sign-in failed: " + detail, "OAuth error: " + detail);
  }
  const std::string* code = value("code");
  // Covers a browser's side requests, such as one for an icon: without a result the loop keeps
  // waiting for the redirect.
  if (!code) return {std::string(kNotFoundResponse), std::nullopt};
  const std::string* state = value("state");
  if (!state) return failure("OAuth callback missing state parameter.", "OAuth callback missing state parameter.");
  if (!same_state(*state, expected_state))
    return failure("Sign-in session expired or was interrupted. Close this tab and try again in Velora.",
                   "OAuth state mismatch \u2014 sign-in was interrupted or tampered with. Try again.");
  // The code is handed on only here, after the state has matched.
  return {format_http_response(oauth_html(true, "")), CallbackResult(OAuthCallback{*code})};
}

std::string oauth_html(bool success, std::string_view message) {
  const std::string head =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Velora</title></head>\n";
  if (success)
    return head +
           "<body style=\"font-family:system-ui;text-align:center;padding:48px\">\n"
           "<h2>Signed in successfully</h2><p>You can close this tab and return to Velora.</p>\n"
           "</body></html>";
  // The message may quote the request's own error_description, hence the escaping. The pre-wrap
  // style keeps the line breaks of the redirect URI hint visible.
  return head +
         "<body style=\"font-family:system-ui;text-align:center;padding:48px;max-width:640px;margin:0 auto\">\n"
         "<h2>Sign-in failed</h2><p style=\"text-align:left;white-space:pre-wrap;font-size:14px\">" +
         escape_html(message) +
         "</p>\n"
         "<p style=\"font-size:13px;color:#666\">Close this tab and try again in Velora.</p>\n"
         "</body></html>";
}

// Content-Length counts bytes, not characters, and page.size() gives just that: an arrow in UTF-8
// adds 3. Failure pages also go out as 200; the page text tells the outcome.
std::string format_http_response(std::string_view page) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      page.size(), page);
}

}  // namespace quira::app::cloud_oauth

// The small HTTP server behind the sign-in's redirect URI on this computer:
// it reads every connection the browser opens at once (browsers open idle
// speculative ones), answers each with a short page or a 404, and hands
// exactly one result, the authorization code or an error text, to the
// waiting sign-in. Binding the sockets is here too; the thread is the
// sign-in's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quira::app::cloud_oauth {

struct OAuthCallback {
  std::string code;  // percent-decoded
};

// The one message of the listener: the code, or a text for the user.
using CallbackResult = std::variant<OAuthCallback, std::string>;

inline constexpr std::chrono::milliseconds kListenerDeadline{300'000};
// Each connection's own time to deliver its request.
inline constexpr std::chrono::milliseconds kRequestReadTimeout{15'000};
// Reading stops once more than this has arrived; what came is used.
inline constexpr std::size_t kMaxRequestBytes = 65'535;
// Past this many open connections the oldest one that sent nothing (else
// the oldest) is closed.
inline constexpr std::size_t kMaxOpenConnections = 16;

// Listening sockets on this computer, closed with the object.
class LoopbackListener {
 public:
  // 127.0.0.1 on that port. Throws std::system_error.
  static LoopbackListener bind_ipv4(std::uint16_t port);
  // "localhost": 127.0.0.1 on a port the system picks, and ::1 on the same
  // port where that binds, so that the browser reaches us whichever address
  // it tries. Throws std::system_error when 127.0.0.1 cannot be bound.
  static LoopbackListener bind_localhost();

  LoopbackListener(LoopbackListener&& other) noexcept;
  LoopbackListener& operator=(LoopbackListener&& other) noexcept;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // Throws std::system_error.
  std::uint16_t port() const;
  const std::vector<int>& sockets() const { return fds_; }
  void close();

 private:
  LoopbackListener() = default;
  std::vector<int> fds_;
};

// Ends a running listener from another thread: it closes its sockets and
// sends the given text as its result.
class ListenerCancel {
 public:
  ListenerCancel();  // throws std::system_error
  ~ListenerCancel();
  ListenerCancel(const ListenerCancel&) = delete;
  ListenerCancel& operator=(const ListenerCancel&) = delete;
  void cancel(std::string text);
  int fd() const { return fd_; }
  std::string text() const;

 private:
  int fd_ = -1;
  mutable std::mutex mutex_;
  std::string text_;
};

struct ListenerTimes {
  std::chrono::milliseconds deadline = kListenerDeadline;
  std::chrono::milliseconds read_timeout = kRequestReadTimeout;
};

// The listener thread's body: serves connections until one request decides
// (code, error, wrong or missing state), the deadline passes or accepting
// fails; sends that one result and closes everything. A result nobody waits
// for any more is dropped.
void start_loopback_listener(std::promise<CallbackResult> sender, std::string expected_state,
                             std::string redirect_uri, LoopbackListener listener, ListenerTimes times = {},
                             std::shared_ptr<ListenerCancel> cancel = nullptr);

// What one request's bytes get: the bytes to answer, and a result unless the
// request is not the redirect (no code, no error: 404, keep waiting).
struct CallbackDecision {
  std::string answer;
  std::optional<CallbackResult> result;
};
CallbackDecision handle_request(std::string_view request, std::string_view expected_state,
                                std::string_view redirect_uri);

std::string oauth_html(bool success, std::string_view message);
std::string format_http_response(std::string_view page);
inline constexpr std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

}  // namespace quira::app::cloud_oauth

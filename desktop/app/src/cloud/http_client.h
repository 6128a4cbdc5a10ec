// The application's one HTTP client (libcurl, included nowhere else). It owns
// the address rule (https anywhere, plain http only to this computer), the
// redirects (followed here, each hop checked, secrets kept to their origin),
// time-outs, the reply body cap and the reason phrases. What a status or a
// body means is left to the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quira::app::http {

inline constexpr int kMaxRedirects = 5;
// Enough for any JSON or error reply; downloads set their own cap.
inline constexpr std::size_t kDefaultMaxBodyBytes = 16u << 20;
// All header lines of one reply together; past it the request fails.
inline constexpr std::size_t kMaxHeaderBytes = 256u << 10;
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

struct Header {
  std::string name;
  std::string value;
};

// A reply's headers in arrival order, found by name without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // The first header of that name.
  std::optional<std::string_view> find(std::string_view name) const;
  const std::vector<Header>& all() const { return headers_; }

 private:
  std::vector<Header> headers_;
};

enum class Redirects { follow, none };

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  // For the whole exchange, redirects included; zero means no limit.
  std::chrono::milliseconds total_timeout{30'000};
  // The reply body may hold this many bytes; one more fails the request.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  Redirects redirects = Redirects::follow;
  // Header names (any case) that, like Authorization, are sent only to the
  // request's own origin (scheme, host, port) and dropped at a redirect
  // that leaves it.
  std::vector<std::string> secret_headers;
  // Certificates to trust instead of the system's; verification stays on.
  std::filesystem::path ca_file;
  // When set, the body of a 2xx final reply goes here chunk by chunk (under
  // the same cap) instead of into Reply::body. An exception it throws ends
  // the transfer and leaves send().
  std::function<void(std::string_view chunk)> body_sink;
  // With body_sink: told the final reply's headers before its first chunk.
  std::function<void(const Headers& headers)> body_start;
  // Receiving nothing for this long fails the transfer as timed out; zero:
  // no such limit.
  std::chrono::seconds stall_timeout{0};
  // When set and true, the transfer ends (checked at least once a second).
  const std::atomic<bool>* abort = nullptr;
};

struct Reply {
  int status = 0;
  std::string reason;  // from our table, whatever the server sent
  Headers headers;
  std::string body;
  std::string url;  // the address that answered, after redirects
  bool ok() const { return status >= 200 && status <= 299; }
  // "401 Unauthorized", "599 <unknown status code>".
  std::string status_text() const;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind {
    refused_address,     // not https, nor http to this computer
    refused_redirect,    // a redirect to such an address
    too_many_redirects,  // more than kMaxRedirects
    too_large,           // body or headers past their cap
    timed_out,
    aborted,    // Request::abort was set
    transport,  // resolving, connecting, TLS, a cut connection
  };
  HttpError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Sends the request and waits for the reply; every failure to get a reply
// throws HttpError with a text fit to quote after the caller's own words.
// A status of any value is a reply, not a failure.
Reply send(Request request);

// https to any host, or http to 127.0.0.1, ::1 or localhost; nothing else.
bool address_allowed(std::string_view url);

// The registered reason phrase, or "<unknown status code>".
std::string reason_phrase(int status);

// name=value pairs joined by "&", in the order given, both percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// A Retry-After value as a wait from `now`: whole seconds, or an HTTP date
// (a date already past waits zero). None for anything else.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now);

}  // namespace quira::app::http

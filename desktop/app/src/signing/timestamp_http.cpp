/*
 * Posts a time-stamp request to one fixed address and returns the raw reply body, leaving its
 * parsing to the caller. The address is checked once, at construction, and cannot be changed
 * through the class afterwards. Transfer failures are rethrown as PdfError, the type the signing
 * code catches around sign_in_place.
 */
#include "signing/timestamp_http.h"

#include <fmt/format.h>

#include "cloud/http_client.h"
#include "pdf/error.h"
#include "session/command_error.h"
#include "sign/timestamp.h"

namespace quira::app::signing {

HttpTimestampTransport::HttpTimestampTransport(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {
  if (!http::address_allowed(url_))
    fail(fmt::format("Time-stamp authority address must be https, or http on this computer: {}", url_));
}

Bytes HttpTimestampTransport::operator()(ByteView request) const {
  http::Request post;
  post.method = "POST";
  post.url = url_;
  post.headers = {{"Content-Type", "application/timestamp-query"}};
  post.body.assign(reinterpret_cast<const char*>(request.data()), request.size());
  post.total_timeout = timeout_;
  post.max_body_bytes = cms::kMaxTimestampResponseBytes;
  // Following a redirect would lead to an address that the constructor has not checked.
  post.redirects = http::Redirects::none;
  http::Reply reply;
  try {
    reply = http::send(std::move(post));
  } catch (const http::HttpError& e) {
    // An oversized reply gets its own text, since the exchange itself worked; other transfer
    // errors share the general one.
    if (e.kind() == http::HttpError::Kind::too_large)
      throw PdfError::other("RFC 3161 timestamp response is empty or exceeds 4 MiB limit");
    throw PdfError::other(fmt::format("Time-stamp request failed: {}", e.what()));
  }
  if (reply.status != 200) throw PdfError::other(fmt::format("Time-stamp authority answered HTTP {}", reply.status));
  return Bytes(reply.body.begin(), reply.body.end());
}

}  // namespace quira::app::signing

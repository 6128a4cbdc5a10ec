// Reaching an RFC 3161 time-stamp authority over HTTP: the request posted
// as application/timestamp-query, the reply read up to the parser's 4 MiB
// limit. Only https (with certificate checks) or plain http to this
// computer; no redirects; a time-out on the whole exchange.
#pragma once

#include <chrono>
#include <string>

#include "pdf/object.h"

namespace quira::app::signing {

class HttpTimestampTransport {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{30'000};

  // Throws CommandError "Time-stamp authority address must be https, or
  // http on this computer: {}" for any other address.
  explicit HttpTimestampTransport(std::string url, std::chrono::milliseconds timeout = kDefaultTimeout);

  // The authority's reply; PdfError::Other "Time-stamp request failed: {}"
  // (no answer, time-out), "Time-stamp authority answered HTTP {}" (any
  // status but 200, redirects included) or the 4 MiB limit's message.
  Bytes operator()(ByteView request) const;

  const std::string& url() const { return url_; }

 private:
  std::string url_;
  std::chrono::milliseconds timeout_;
};

}  // namespace quira::app::signing

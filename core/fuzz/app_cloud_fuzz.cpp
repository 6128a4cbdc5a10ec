// The cloud sign-in's readers of outside bytes: the first byte chooses one,
// the rest is its input. 0: a request to the redirect listener (the
// browser's, or anything on this computer that connects); 1: the endpoint
// settings file; 2: the percent codecs, which must round-trip; 3: a
// Retry-After value. Refusals are the readers' own exceptions.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cloud/endpoints.h"
#include "cloud/http_client.h"
#include "cloud/loopback_listener.h"
#include "cloud/url_coding.h"
#include "pdf/text_string.h"

namespace co = quira::app::cloud_oauth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: {
      const auto decision = co::handle_request(text, "state", "http://127.0.0.1:38473/callback");
      if (decision.answer.rfind("HTTP/1.1 ", 0) != 0) std::abort();
      break;
    }
    case 1:
      try {
        (void)co::read_endpoints(text);
      } catch (const std::invalid_argument&) {
      }
      break;
    case 2:
      if (co::url_decode(co::url_encode(text)) != quira::utf8_lossy(text)) std::abort();
      (void)co::url_decode(text);
      break;
    default: {
      const auto wait = quira::app::http::parse_retry_after(text, std::chrono::system_clock::from_time_t(1'000'000'000));
      if (wait && wait->count() < 0) std::abort();
    }
  }
  return 0;
}

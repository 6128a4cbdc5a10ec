// The reason OpenSSL gives for its latest failure, shared by the key store
// and the software signer.
#pragma once

#include <openssl/err.h>

#include <string>
#include <string_view>

namespace quira::signing {

// The first reason on the thread's error queue, which is emptied; the
// fallback when none is given.
inline std::string openssl_error_text(std::string_view fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    if (const char* reason = ERR_reason_error_string(code); reason && text.empty()) text = reason;
  }
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace quira::signing

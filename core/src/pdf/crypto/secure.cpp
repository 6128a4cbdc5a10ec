/*
 * Puts OpenSSL's random generator, constant-time comparison and memory wiping behind small
 * byte-string calls.
 */
#include "pdf/crypto/secure.h"

#include <limits>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "pdf/error.h"

namespace quira::crypto {

Bytes random_bytes(std::size_t count) {
  Bytes out(count);
  // RAND_bytes takes an int count, so a larger request is refused instead of being cut by the
  // cast.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1))
    throw PdfError::other("random generator failed");
  return out;
}

bool equal_secret(ByteView a, ByteView b) {
  return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

void cleanse(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace quira::crypto

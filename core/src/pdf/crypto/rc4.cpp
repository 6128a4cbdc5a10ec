/*
 * Copies the input and XORs it in place with a keystream drawn from a 256-byte permutation that
 * the key shuffles; the state is rebuilt on each call.
 */
#include "pdf/crypto/rc4.h"

#include <array>
#include <utility>

#include "pdf/crypto/secure.h"

namespace quira::crypto {

Bytes rc4(ByteView key, ByteView data) {
  Bytes out(data.begin(), data.end());
  // Without this return, the key index below would take a remainder by zero.
  if (key.empty()) return out;
  std::array<std::uint8_t, 256> s;
  for (unsigned i = 0; i < 256; ++i) s[i] = static_cast<std::uint8_t>(i);
  std::uint8_t j = 0;
  for (unsigned i = 0; i < 256; ++i) {
    j = static_cast<std::uint8_t>(j + s[i] + key[i % key.size()]);
    std::swap(s[i], s[j]);
  }
  std::uint8_t i = 0;
  j = 0;
  for (auto& byte : out) {
    i = static_cast<std::uint8_t>(i + 1);
    j = static_cast<std::uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    byte ^= s[static_cast<std::uint8_t>(s[i] + s[j])];
  }
  cleanse(s.data(), s.size());  // the state reveals the key
  return out;
}

}  // namespace quira::crypto

/*
 * Makes random text by rejection sampling over bytes from getrandom, and turns a verifier into its
 * challenge by hashing, base64 encoding and rewriting to the URL alphabet. The functions keep no
 * state between calls.
 */
#include "cloud/pkce.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quira::app::cloud_oauth {

namespace {

// The largest multiple of 66 a byte holds; bytes at or above it are drawn
// again, so that every character is equally likely.
constexpr unsigned kAcceptBelow = 256 / kRandomAlphabet.size() * kRandomAlphabet.size();

// getrandom may return fewer bytes than asked or be interrupted by a signal, so it is called until
// the buffer is full.
void fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("No random bytes from the system: ") + std::strerror(errno));
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string random_string(std::size_t length) {
  std::string out;
  out.reserve(length);
  unsigned char pool[256];
  while (out.size() < length) {
    fill_random(pool, sizeof pool);
    for (const unsigned char b : pool) {
      // 256 / 66 * 66 is 198. Bytes 0, 66 and 132 all give "A"; accepting 198 too would give "A" a
      // fourth chance that later characters lack.
      if (b >= kAcceptBelow) continue;
      out += kRandomAlphabet[b % kRandomAlphabet.size()];
      if (out.size() == length) break;
    }
  }
  return out;
}

std::string code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  unsigned length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  // For 32 bytes this is 4 * 11 + 1 = 45: 44 characters and the NUL that EVP_EncodeBlock appends
  // but leaves out of its count.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

}  // namespace quira::app::cloud_oauth

// The sign-in's random values and the PKCE challenge (RFC 7636, S256):
// random_string draws from the system's generator without modulo bias, the
// challenge is SHA-256 through OpenSSL as base64url without padding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quira::app::cloud_oauth {

// RFC 3986's unreserved characters, 66 of them.
inline constexpr std::string_view kRandomAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::size_t kVerifierLength = 64;
inline constexpr std::size_t kStateLength = 32;

// `length` characters of the alphabet, each drawn uniformly from getrandom.
// Throws std::runtime_error when the system has no random bytes to give.
std::string random_string(std::size_t length);

// base64url(SHA-256(verifier)) without "=": always 43 characters.
std::string code_challenge(std::string_view verifier);

}  // namespace quira::app::cloud_oauth

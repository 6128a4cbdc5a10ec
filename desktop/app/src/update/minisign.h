// Update packages checked against the minisign key the build carries. The
// key and the .minisig text each come as Base64 of their text form (as the
// application context and the manifest hold them); the key id must match,
// the signature covers the file ("Ed") or its BLAKE2b-512 ("ED"), and the
// global signature covers signature + trusted comment. OpenSSL 3 does the
// curve and the hash; nothing here touches the network or the disk.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pdf/object.h"

namespace quira::app::update {

// A refused update: its text is what the user is shown.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// UpdateError "The update public key is not a minisign key".
MinisignKey parse_public_key(std::string_view base64_text);
// UpdateError "The update signature is not a minisign signature".
MinisignSignature parse_signature(std::string_view base64_text);

// The trusted comment of a signature that verifies for the file with the
// key. UpdateError "The update was signed with another key", "The update
// signature does not match the package" or "The update signature's trusted
// comment was altered".
std::string verify(ByteView file, const MinisignSignature& signature, const MinisignKey& key);

}  // namespace quira::app::update

// The system's store of signing identities (a certificate with its private
// key) as the signer needs it: the identities, the chain the store builds
// for one, and signing with its key. Linux: the user's NSS database
// (sql:$HOME/.pki/nssdb), where browsers and PDF readers keep personal
// certificates and where smart cards appear; a database password is asked
// through the prompt given.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/object.h"

namespace quira::app::platform {

// Identities read from a store before the rest is ignored.
inline constexpr std::size_t kMaxStoreIdentities = 500;

class StoreFailure : public std::runtime_error {
 public:
  enum class Kind { Query, KeyAccess, AuthFailed, Cancelled, Other };
  StoreFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class IdentityStore {
 public:
  virtual ~IdentityStore() = default;
  // Certificate DER of each identity, in store order (Query on failure).
  virtual std::vector<Bytes> identities() = 0;
  // The chain the store builds for the certificate, leaf first; its
  // verdict is not looked at.
  virtual std::vector<Bytes> chain(ByteView certificate) = 0;
  // The signature over SHA-256 of the data with the identity's key:
  // PKCS#1 v1.5 for RSA, DER for ECDSA.
  virtual Bytes sign(ByteView certificate, bool rsa, ByteView data) = 0;
};

// The answer to a password question about the named token; none cancels.
using PasswordPrompt = std::function<std::optional<std::string>(const std::string& token)>;

std::filesystem::path default_nss_database();
std::unique_ptr<IdentityStore> nss_identity_store(std::filesystem::path database, PasswordPrompt prompt);

}  // namespace quira::app::platform

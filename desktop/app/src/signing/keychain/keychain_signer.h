// Signing with an identity of the system's certificate store: the listing
// of signing identities for the picker, and the signer found again by its
// SHA-1 thumbprint, whose key never leaves the store. The store itself is
// the platform's (platform/identity_store.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/identity_store.h"
#include "sign/certificate_summary.h"
#include "sign/external_signer.h"
#include "signing/certificate_info.h"

namespace quira::app::signing::keychain {

// Throws CommandError "Certificate store query failed: {}".
CertificateListResult list_identities(platform::IdentityStore& store);

class KeychainSigner final : public cms::ExternalSigner {
 public:
  // Throws CommandError "Certificate store query failed: {}" or "The
  // selected certificate is no longer in the system certificate store (or
  // its token was removed)."
  static KeychainSigner by_thumbprint(platform::IdentityStore& store, const std::string& thumbprint);

  ByteView certificate_der() const override { return certificate_; }
  std::span<const Bytes> chain_der() const override { return chain_; }
  // "Authentication failed (wrong PIN or password).", "Signing was
  // cancelled.", "Cannot access the private key: {}", "Signing with the
  // system certificate failed: {}".
  Bytes sign_sha256(ByteView data) override;

 private:
  KeychainSigner(platform::IdentityStore& store, Bytes certificate, std::vector<Bytes> chain, cms::KeyAlgorithm algorithm)
      : store_(&store), certificate_(std::move(certificate)), chain_(std::move(chain)), algorithm_(algorithm) {}

  platform::IdentityStore* store_;
  Bytes certificate_;
  std::vector<Bytes> chain_;
  cms::KeyAlgorithm algorithm_;
};

}  // namespace quira::app::signing::keychain

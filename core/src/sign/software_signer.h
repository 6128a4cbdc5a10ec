// The signer for a private key held in memory, from a PKCS#12 key store or
// a PKCS#8 key with its certificates: RSA PKCS#1 v1.5 and deterministic
// ECDSA on P-256 and P-384, all over SHA-256. The key kind follows the
// certificate's public-key kind; the key exists only as long as the signer.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sign/certificate_summary.h"
#include "sign/external_signer.h"

struct evp_pkey_st;

namespace quira::signing {

enum class SoftwareKey { Rsa, P256, P384 };

class SoftwareSigner final : public cms::ExternalSigner {
 public:
  // Failures: "Cannot open PFX: {}", "PFX does not contain a private key
  // with a certificate", "PFX private key has no matching certificate", and
  // those of from_pkcs8_der.
  static SoftwareSigner from_pkcs12(ByteView store, std::string_view password);
  // Failures: the certificate parser's, "Invalid RSA private key: {}",
  // "Invalid P-256 key: {}", "Invalid P-384 key: {}", "Unsupported key
  // type for software signing: {}".
  static SoftwareSigner from_pkcs8_der(ByteView key_der, Bytes certificate, std::vector<Bytes> chain);

  SoftwareSigner(SoftwareSigner&&) noexcept;
  SoftwareSigner& operator=(SoftwareSigner&&) noexcept;
  ~SoftwareSigner() override;

  ByteView certificate_der() const override { return certificate_; }
  std::span<const Bytes> chain_der() const override { return chain_; }
  // "RSA signing failed: {}" or "ECDSA signing failed: {}" on failure.
  Bytes sign_sha256(ByteView data) override;

  SoftwareKey key() const { return key_; }
  const cms::CertificateSummary& summary() const { return summary_; }

 private:
  struct KeyFree {
    void operator()(evp_pkey_st* key) const;
  };
  SoftwareSigner(SoftwareKey key, std::unique_ptr<evp_pkey_st, KeyFree> pkey, Bytes certificate,
                 std::vector<Bytes> chain, cms::CertificateSummary summary);

  SoftwareKey key_;
  std::unique_ptr<evp_pkey_st, KeyFree> pkey_;
  Bytes certificate_;
  std::vector<Bytes> chain_;
  cms::CertificateSummary summary_;
};

}  // namespace quira::signing

// The signer whose private key stays on a PKCS#11 token: opened on one
// slot with the user's PIN, bound to the chosen certificate and its key,
// signing with the token's RSA or ECDSA mechanisms. The session closes and
// the module is released when the signer goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/error.h"
#include "sign/certificate_summary.h"
#include "sign/external_signer.h"
#include "signing/pkcs11/module.h"

namespace quira::app::signing::pkcs11 {

class Session;

// The largest signature a token may return.
inline constexpr unsigned long kMaxTokenSignatureBytes = 16384;

class Pkcs11Signer final : public cms::ExternalSigner {
 public:
  struct Choice {
    std::string module_path;
    std::optional<unsigned long> slot;
    std::string pin;
    std::optional<std::string> key_id;      // hex of CKA_ID
    std::optional<std::string> thumbprint;  // SHA-1, any case
  };
  // Throws CommandError with the texts of opening (module, slot, session,
  // login, certificate, key, key type).
  static Pkcs11Signer open(const Choice& choice, const PickedPathCheck& picked);

  Pkcs11Signer(Pkcs11Signer&&) noexcept;
  ~Pkcs11Signer() override;

  ByteView certificate_der() const override { return certificate_; }
  std::span<const Bytes> chain_der() const override { return chain_; }
  // "Signing was cancelled on the token.", "Incorrect token PIN.", "Token
  // signing failed: {}" (also for a signature length out of range).
  Bytes sign_sha256(ByteView data) override;

 private:
  Pkcs11Signer(std::unique_ptr<Session> session, Bytes certificate, std::vector<Bytes> chain,
               std::vector<unsigned long> mechanisms, unsigned long key, cms::KeyAlgorithm algorithm);
  Bytes sign_with(unsigned long mechanism, ByteView data, unsigned long* rv);

  std::unique_ptr<Session> session_;
  Bytes certificate_;
  std::vector<Bytes> chain_;
  std::vector<unsigned long> mechanisms_;
  unsigned long key_;
  cms::KeyAlgorithm algorithm_;
};

// The PdfError::Other for a failed C_SignInit or C_Sign.
PdfError map_sign_err(unsigned long rv, const char* function);

}  // namespace quira::app::signing::pkcs11

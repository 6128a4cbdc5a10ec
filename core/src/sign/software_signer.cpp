/*
 * Builds a signer from a private key and certificate, then signs messages with it. Both factories
 * end in from_pkcs8_der, where the certificate's key algorithm decides which kind of key the
 * PKCS#8 data must hold. The parsed OpenSSL key stays owned by the signer, and the kind stored
 * beside it selects RSA or ECDSA at each signing. OpenSSL failures are turned into PdfError with a
 * prefix naming the operation.
 */
#include "sign/software_signer.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fmt/format.h>

#include "pdf/crypto/digest.h"
#include "pdf/crypto/secure.h"
#include "pdf/error.h"
#include "sign/der.h"
#include "sign/openssl_error.h"
#include "sign/pkcs12_store.h"
#include "sign/rfc6979.h"

namespace quira::signing {

namespace {

using cms::KeyAlgorithm;

struct KeyKind {
  SoftwareKey key;
  const char* message;     // the failure's text, before the parser's
  const char* group_name;  // OpenSSL's curve name, or nullptr for RSA
};

KeyKind key_kind_for(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::Rsa: return {SoftwareKey::Rsa, "Invalid RSA private key: {}", nullptr};
    case KeyAlgorithm::EcdsaP256: return {SoftwareKey::P256, "Invalid P-256 key: {}", "prime256v1"};
    case KeyAlgorithm::EcdsaP384: return {SoftwareKey::P384, "Invalid P-384 key: {}", "secp384r1"};
    // P-521 and other curves leave the switch and reach the throw below.
    case KeyAlgorithm::EcdsaP521:
    case KeyAlgorithm::EcdsaOther: break;
  }
  throw PdfError::other(
      fmt::format("Unsupported key type for software signing: {}", cms::key_algorithm_text(algorithm)));
}

// Returns a key the caller must own. A key of another type, or on another curve than the kind asks
// for, is refused.
EVP_PKEY* parse_pkcs8(ByteView der, const KeyKind& kind) {
  auto invalid = [&](std::string_view fallback) {
    // The format text is picked at run time, so fmt's compile-time check has to be bypassed.
    return PdfError::other(fmt::format(fmt::runtime(kind.message), openssl_error_text(fallback)));
  };
  // OpenSSL's error queue outlives calls, so older entries are dropped before a failure here is
  // put into words.
  ERR_clear_error();
  const unsigned char* cursor = der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())), PKCS8_PRIV_KEY_INFO_free);
  if (!info) throw invalid("not a PKCS#8 private key");
  EVP_PKEY* pkey = EVP_PKCS82PKEY(info.get());
  if (!pkey) throw invalid("unreadable private key");
  // Owns the key through the checks below, so a throw frees it; release() hands it over only on
  // success.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(pkey, EVP_PKEY_free);
  if (!kind.group_name) {
    if (!EVP_PKEY_is_a(pkey, "RSA")) throw invalid("the key is not an RSA key");
    return owned.release();
  }
  char group[64] = {};
  if (!EVP_PKEY_is_a(pkey, "EC") ||
      !EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) ||
      std::string_view(group) != kind.group_name)
    throw invalid("the key is not on that curve");
  return owned.release();
}

Bytes rsa_sign(EVP_PKEY* pkey, ByteView data) {
  ERR_clear_error();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  // With a null output buffer the call only reports the largest signature size; the second call
  // signs, and the resize cuts the buffer to the length actually written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1)
    throw PdfError::other("RSA signing failed: " + openssl_error_text("signing unavailable"));
  Bytes signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size()) != 1)
    throw PdfError::other("RSA signing failed: " + openssl_error_text("signing failed"));
  signature.resize(length);
  return signature;
}

Bytes ecdsa_sign(EVP_PKEY* pkey, EcCurve curve, ByteView data) {
  BIGNUM* secret = nullptr;
  // A null pointer makes OpenSSL allocate the number, which this function must then free.
  if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &secret))
    throw PdfError::other("ECDSA signing failed: " + openssl_error_text("no private scalar"));
  // BN_num_bytes leaves out leading zero bytes, so a P-256 scalar with a zero top byte gives 31
  // bytes, not 32.
  Bytes scalar(static_cast<std::size_t>(BN_num_bytes(secret)));
  BN_bn2bin(secret, scalar.data());
  // The clearing variant overwrites the number before freeing it, as it is the private key.
  BN_clear_free(secret);
  // Declared after scalar, so it is destroyed first, while the buffer still exists, on a throw as
  // well.
  crypto::WipeOnExit wipe(scalar);
  try {
    const EcdsaSignature signature = ecdsa_sign_deterministic(curve, scalar, crypto::sha256(data));
    return cms::ecdsa_raw_to_der(cms::concat({signature.r, signature.s}));
  } catch (const PdfError& e) {
    // Thrown again so that the message gains the ECDSA prefix.
    throw PdfError::other("ECDSA signing failed: " + e.message());
  }
}

}  // namespace

// Defined here, where OpenSSL's headers are included; the class header only forward-declares the
// key type.
void SoftwareSigner::KeyFree::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

SoftwareSigner::SoftwareSigner(SoftwareKey key, std::unique_ptr<evp_pkey_st, KeyFree> pkey, Bytes certificate,
                               std::vector<Bytes> chain, cms::CertificateSummary summary)
    : key_(key),
      pkey_(std::move(pkey)),
      certificate_(std::move(certificate)),
      chain_(std::move(chain)),
      summary_(std::move(summary)) {}

SoftwareSigner::SoftwareSigner(SoftwareSigner&&) noexcept = default;
SoftwareSigner& SoftwareSigner::operator=(SoftwareSigner&&) noexcept = default;
SoftwareSigner::~SoftwareSigner() = default;

SoftwareSigner SoftwareSigner::from_pkcs12(ByteView store, std::string_view password) {
  Pkcs12Identity identity = read_pkcs12(store, password);
  return from_pkcs8_der(identity.private_key_pkcs8, std::move(identity.certificate), std::move(identity.chain));
}

SoftwareSigner SoftwareSigner::from_pkcs8_der(ByteView key_der, Bytes certificate, std::vector<Bytes> chain) {
  // Parsed before the certificate is moved into the signer below. A bad certificate or key throws
  // before a signer exists.
  cms::CertificateSummary summary = cms::CertificateSummary::parse(certificate);
  const KeyKind kind = key_kind_for(summary.key_algorithm);
  std::unique_ptr<evp_pkey_st, KeyFree> pkey(parse_pkcs8(key_der, kind));
  return SoftwareSigner(kind.key, std::move(pkey), std::move(certificate), std::move(chain), std::move(summary));
}

// Takes the message, not its digest: each branch hashes with SHA-256 itself, P-384 included.
Bytes SoftwareSigner::sign_sha256(ByteView data) {
  switch (key_) {
    case SoftwareKey::Rsa: return rsa_sign(pkey_.get(), data);
    case SoftwareKey::P256: return ecdsa_sign(pkey_.get(), EcCurve::P256, data);
    case SoftwareKey::P384: return ecdsa_sign(pkey_.get(), EcCurve::P384, data);
  }
  throw PdfError::other("Unsupported key type for software signing");
}

}  // namespace quira::signing

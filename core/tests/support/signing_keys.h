// Keys and certificates for the signature tests: real ones made once per
// test binary with the openssl program (RSA-2048, P-256, P-384, PKCS#12
// files, one in the legacy format), and synthetic certificates built with
// our DER writer where a test needs exact names, dates or extensions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf/object.h"
#include "sign/external_signer.h"
#include "sign/utc_date_time.h"

namespace quira::testing {

struct KeyPair {
  std::filesystem::path key_pem;   // PKCS#8 private key
  std::filesystem::path cert_pem;  // self-signed certificate
  std::filesystem::path pfx;       // key and certificate, password "secret"
  Bytes cert_der;
  Bytes key_der;  // PKCS#8 DER
};

struct SigningKeys {
  KeyPair rsa;   // CN=Test RSA Signer, O=Velora Tests
  KeyPair p256;  // CN=Test P-256 Signer; its PFX in the legacy (RC2/3DES) format
  KeyPair p384;  // CN=Test P-384 Signer
  std::filesystem::path folder;
};

inline constexpr const char* kPfxPassword = "secret";

// Made on first use; fails the test (and returns an empty record) when
// openssl is missing.
const SigningKeys& signing_keys();

Bytes read_bytes(const std::filesystem::path& path);

// A time-stamp authority for `openssl ts -reply`: a P-256 key and a
// self-signed certificate for timeStamping, and its configuration.
struct TimestampAuthority {
  std::filesystem::path key_pem, cert_pem, config;
};
const TimestampAuthority& timestamp_authority();
// The authority's reply to a request, made by `openssl ts -reply`.
Bytes openssl_ts_reply(ByteView request);

// What a synthetic certificate holds; everything else is fixed.
struct CertificateFields {
  bool with_version = true;
  Bytes serial_content = {0x01};
  Bytes subject;  // Name content: RDN SETs; default CN=Synthetic
  Bytes issuer;   // Name content; default CN=Synthetic CA
  std::optional<cms::UtcDateTime> not_before;
  std::optional<cms::UtcDateTime> not_after;
  Bytes spki_algorithm;  // AlgorithmIdentifier content; default rsaEncryption, NULL
  std::vector<Bytes> extensions;  // complete Extension encodings
  std::size_t padding = 0;        // bytes of an extra unlisted subject attribute
};
Bytes synthetic_certificate(const CertificateFields& fields);
// One RDN holding one attribute: SET { SEQUENCE { OID, value(tag) } }.
Bytes name_attribute(Bytes oid, std::uint8_t tag, std::string value);
Bytes extension(Bytes oid, Bytes value_der);

// A signer that records its calls and returns a fixed signature.
class RecordingSigner : public cms::ExternalSigner {
 public:
  explicit RecordingSigner(Bytes certificate, std::vector<Bytes> chain = {}, Bytes signature = Bytes(256, 0x5A))
      : certificate_(std::move(certificate)), chain_(std::move(chain)), signature_(std::move(signature)) {}
  ByteView certificate_der() const override {
    calls.push_back("cert");
    return certificate_;
  }
  std::span<const Bytes> chain_der() const override {
    calls.push_back("chain");
    return chain_;
  }
  Bytes sign_sha256(ByteView data) override {
    calls.push_back("sign");
    signed_input.assign(data.begin(), data.end());
    return signature_;
  }

  mutable std::vector<std::string> calls;
  Bytes signed_input;

 private:
  Bytes certificate_;
  std::vector<Bytes> chain_;
  Bytes signature_;
};

}  // namespace quira::testing

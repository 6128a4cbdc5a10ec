// The one seam between the signing flow and whatever holds the private key
// (a key file in memory, a token, a system store): the signer's certificate,
// the rest of its chain, and signatures over SHA-256. The flow borrows a
// signer for one signing and never owns it.
#pragma once

#include <span>

#include "pdf/object.h"

namespace quira::cms {

class ExternalSigner {
 public:
  virtual ~ExternalSigner() = default;

  // DER of the end-entity certificate, owned by the signer.
  virtual ByteView certificate_der() const = 0;
  // DER of further chain certificates, possibly none, owned by the signer.
  virtual std::span<const Bytes> chain_der() const = 0;
  // The signature with the private key over SHA-256 of the bytes: a PKCS#1
  // v1.5 block for RSA, a DER SEQUENCE { r, s } for ECDSA. The only
  // operation that may fail (PdfError).
  virtual Bytes sign_sha256(ByteView data) = 0;
};

}  // namespace quira::cms

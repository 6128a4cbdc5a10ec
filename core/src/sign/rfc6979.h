// Deterministic ECDSA (RFC 6979 with HMAC-SHA-256) on P-256 and P-384: the
// nonce from the private key and the digest, and the signature made with
// OpenSSL's point and modular arithmetic. OpenSSL 3.0 has no deterministic
// mode of its own; its headers stay in the .cpp.
#pragma once

#include "pdf/object.h"

namespace quira::signing {

enum class EcCurve { P256, P384 };

struct EcdsaSignature {
  Bytes r, s;  // big-endian, each as wide as the curve order
};

// The first nonce of RFC 6979 section 3.2 for the private scalar and the
// digest (any length; a digest shorter than the order is taken whole).
Bytes rfc6979_nonce(EcCurve curve, ByteView private_scalar, ByteView digest);
// r and s with the section 3.2 nonce, the next candidate taken when r or s
// comes out 0. Throws PdfError::Other with OpenSSL's text on failure.
EcdsaSignature ecdsa_sign_deterministic(EcCurve curve, ByteView private_scalar, ByteView digest);

}  // namespace quira::signing
